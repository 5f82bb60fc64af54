-- The demo application: its data source, settings, navigation lists and
-- authentication entry. The pages follow in the next files.
--
-- Every row has a fixed id so that links, settings and reloads stay stable;
-- every insert is "on conflict do nothing", so loading again changes nothing.
-- Where the repository generates ids (data sources, lists, list entries,
-- authentication entries), the identity sequences are moved past the fixed
-- ids at the end, so that rows the builder creates later get fresh ids.

-- The data source "demo": the pool of that name in the servers' config.json.
-- Its objects (demo_orders, demo_users) are made by demo/datasource/orders.sql
-- in the data-source database.
insert into app.t_data_sources (id, source_name, database_type, created_by, created_on)
values (1, 'demo', 'postgresql', 'DEMO', current_timestamp)
on conflict do nothing;

-- Application settings: name, login page and home page, and the list shown
-- as navigation menu on pages of mode SIDEBAR.
update app.t_settings set value = 'Demo' where key = 'APP_NAME';
update app.t_settings set value = '101' where key = 'LOGIN_PAGE';
update app.t_settings set value = '1' where key = 'HOME_PAGE';
update app.t_settings set value = '1' where key = 'NAVIGATION_MENU';

-- Navigation lists: the menu of the application (also shown by the home
-- page's page-navigation region) and the breadcrumb trail.
insert into list.t_lists (id, name, list_type, breadcrumb, id_source, created_by)
values (1, 'Demo navigation', 'STATIC', false, 1, 'DEMO'),
       (2, 'Demo breadcrumb', 'STATIC', true, 1, 'DEMO')
on conflict do nothing;

-- Entries are current on the pages they lead to; the breadcrumb's second
-- entry hangs under the first, so page 2 shows "Home > Second page".
insert into list.t_list_items (id, id_list, id_parent, name, tooltip, icon, target, target_page,
                               current_for_pages, display_sequence, id_source, created_by)
values (1, 1, null, 'Home', 'Orders and filter', 'home', '/content/1', 1, '{1}', 10, 1, 'DEMO'),
       (5, 1, null, 'Orders', 'The orders table', 'list', '/content/3', 3, '{3}', 15, 1, 'DEMO'),
       (2, 1, null, 'Second page', 'Only for signed-in users', 'lock', '/content/2', 2, '{2}', 20, 1, 'DEMO'),
       (3, 2, null, 'Home', null, null, '/content/1', 1, '{1}', 10, 1, 'DEMO'),
       (4, 2, 3, 'Second page', null, null, '/content/2', 2, '{2}', 10, 1, 'DEMO')
on conflict do nothing;

-- The authentication entry of the login page's custom login.
insert into app.t_auth_list (id, auth_name, auth_type, created_by, created_on)
values (1, 'demo', 'CUSTOM', 'DEMO', current_timestamp)
on conflict do nothing;

select setval(pg_get_serial_sequence('app.t_data_sources', 'id'),
              greatest((select max(id) from app.t_data_sources), 1));
select setval(pg_get_serial_sequence('list.t_lists', 'id'),
              greatest((select max(id) from list.t_lists), 1));
select setval(pg_get_serial_sequence('list.t_list_items', 'id'),
              greatest((select max(id) from list.t_list_items), 1));
select setval(pg_get_serial_sequence('app.t_auth_list', 'id'),
              greatest((select max(id) from app.t_auth_list), 1));
