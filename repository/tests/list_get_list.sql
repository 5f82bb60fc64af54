-- Navigation list entries (list.get_list) and breadcrumb trails
-- (list.get_breadcrumb) as the runtime reads them: untyped parameters, the
-- runtime's own statements.
begin;
select plan(17);

insert into app.t_data_sources (id, source_name, database_type)
overriding system value
values (9001, 'h2_list_test', 'postgresql');

insert into list.t_lists (id, name, list_type, id_source, breadcrumb)
overriding system value
values (9101, 'Main menu', 'STATIC', 9001, true),
       (9102, 'Other menu', 'STATIC', 9001, false),
       (9103, 'Query menu', 'SQL_QUERY', 9001, false);

-- The menu of list 9101 as the runtime must see it (display_sequence in
-- brackets, current pages in braces):
--   40 Home [1] {1}
--   30 Sales [2]
--      7 Customers [1]
--     20 Orders [2] {12,13}
--         5 Open orders [1] {12}
--         6 Closed orders [2]
--      2 Reports [null]
--    1 Admin [3]
-- Children have lower ids than their parents and are inserted before them,
-- so neither the id nor the insertion order gives the tree order.
set constraints all deferred;
insert into list.t_list_items (id, id_list, id_parent, name, target, icon, attribute_01, attribute_02,
                               separated, current_for_pages, display_sequence, id_source, id_auth,
                               tooltip, condition_type, condition_first, condition_first_input,
                               condition_second)
overriding system value
values (6, 9101, 20, 'Closed orders', '/content/14', null, null, null, null, null, 2, 9001, null, null, null, null, null, null),
       (5, 9101, 20, 'Open orders', '/content/12', null, null, null, null, '{12}', 1, 9001, null, null, null, null, null, null),
       (2, 9101, 30, 'Reports', '/content/30', null, null, null, null, null, null, 9001, null, null, null, null, null, null),
       (7, 9101, 30, 'Customers', '/content/15', null, null, null, null, null, 1, 9001, null, null, null, null, null, null),
       (1, 9101, null, 'Admin', '/content/90', null, null, null, true, null, 3, 9001, null, null, null, null, null, null),
       (20, 9101, 30, 'Orders', '/content/12?x=&P1_ID.', 'fa-list', 'All orders', '3', false, '{12,13}', 2, 9001, null,
        'Orders of all customers', 'ITEM_IS_NOT_NULL', 'P1_ID', '{P1_ID}', 'x'),
       (30, 9101, null, 'Sales', null, null, null, null, null, null, 2, 9001, null, null, null, null, null, null),
       (40, 9101, null, 'Home', '/content/1', null, null, null, null, '{1}', 1, 9001, null, null, null, null, null, null),
       -- a cycle: no chain of parents reaches the top
       (50, 9101, 51, 'Loop A', null, null, null, null, null, '{12}', 1, 9001, null, null, null, null, null, null),
       (51, 9101, 50, 'Loop B', null, null, null, null, null, null, 1, 9001, null, null, null, null, null, null),
       -- an entry of another list hanging under an entry of list 9101
       (60, 9102, 30, 'Foreign child', null, null, null, null, null, '{12}', 1, 9001, null, null, null, null, null, null),
       -- an entry of the query list: such lists are not read from here
       (70, 9103, null, 'Query entry', null, null, null, null, null, null, 1, 9001, null, null, null, null, null, null);
set constraints all immediate;

prepare get_list as
SELECT l.id, l.id_parent, l.name, l.target, l.icon, l.attribute_01, l.attribute_02, l.separated, l.current,
       l.condition_type, l.condition_first, l.condition_first_input, l.condition_second, l.condition_second_input,
       l.id_source, l.tooltip, l.id_auth
  FROM list.get_list($1,$2,$3) l;

select results_eq(
    $$select id from list.get_list('9101', '12', '#APP_NAV_BAR')$$,
    $$values (40::bigint), (30), (7), (20), (5), (6), (2), (1)$$,
    'entries come depth first, siblings by display_sequence, unsequenced last');

select is(
    (select count(*)::integer
       from list.get_list('9101', '12', '#APP_NAV_BAR') with ordinality as e(id, id_parent, name, target, icon, a1, a2,
                                                                             separated, current, ct, cf, cfi, cs, csi,
                                                                             id_source, tooltip, id_auth, ord)
      where e.id_parent is not null
        and not exists (select 1
                          from list.get_list('9101', '12', '#APP_NAV_BAR') with ordinality as p(id, id_parent, name,
                                   target, icon, a1, a2, separated, current, ct, cf, cfi, cs, csi, id_source, tooltip,
                                   id_auth, ord)
                         where p.id = e.id_parent and p.ord < e.ord)),
    0,
    'every entry with a parent comes after that parent');

prepare two_entries as
SELECT l.id, l.id_parent, l.name, l.target, l.icon, l.attribute_01, l.attribute_02, l.separated, l.current,
       l.condition_type, l.condition_first, l.condition_first_input, l.condition_second, l.condition_second_input,
       l.id_source, l.tooltip, l.id_auth
  FROM list.get_list($1,$2,$3) l
 WHERE l.id in (20, 5);

select results_eq(
    $$execute two_entries('9101', '12', '#APP_NAV_BAR')$$,
    $$values (20::bigint, 30::bigint, 'Orders'::text, '/content/12?x=&P1_ID.'::text, 'fa-list'::text,
              'All orders'::text, '3'::text, false, true, 'ITEM_IS_NOT_NULL'::text, 'P1_ID'::text, '{P1_ID}'::text[],
              'x'::text, null::text[], 9001, 'Orders of all customers'::text, null::bigint),
             (5, 20, 'Open orders', '/content/12', null, null, null, null, true, null, null, null, null, null, 9001,
              null, null)$$,
    'the runtime statement reads every column of an entry in its place');

select set_eq(
    $$select id from list.get_list('9101', '12', '#APP_NAV_BAR') where current$$,
    $$values (20::bigint), (5)$$,
    'entries whose pages include the page are current, at any depth');

select set_eq(
    $$select id from list.get_list('9101', '13', '#APP_NAV_BAR') where current$$,
    $$values (20::bigint)$$,
    'another page marks other entries');

select is_empty(
    $$select id from list.get_list('9101', '', '#APP_NAV_BAR') where current$$,
    'an empty page number marks nothing');

select is_empty(
    $$select id from list.get_list('9101', 'abc', '#APP_NAV_BAR') where current$$,
    'a page number that is not a number marks nothing');

select is_empty(
    $$select id from list.get_list('9101', '99999999999999', '#APP_NAV_BAR') where current$$,
    'a page number beyond the integer range marks nothing and does not fail');

select results_eq(
    $$execute get_list('9101', '12', '#APP_NAV_MENU')$$,
    $$execute get_list('9101', '12', '#APP_NAV_BAR')$$,
    'the navigation menu anchor gives the same entries');

select results_eq(
    $$execute get_list('9101', '12', 'wizard_steps')$$,
    $$execute get_list('9101', '12', '#APP_NAV_BAR')$$,
    'a plain static id as anchor (wizard) gives the same entries');

select is_empty(
    $$execute get_list('9102', '12', '#b1')$$,
    'an entry whose parent belongs to another list is not an entry of its own list');

select is_empty(
    $$execute get_list('9103', '12', '#r1')$$,
    'a query list has no stored entries');

-- Breadcrumbs: the trail down to the deepest current entry.
prepare trail(integer, text) as
select name, flg_current from list.get_breadcrumb($1, $2, '#crumbs');

select results_eq(
    $$execute trail(9101, '12')$$,
    $$values ('Sales'::text, false), ('Orders', false), ('Open orders', true)$$,
    'the trail runs from the top to the deepest current entry, which alone is flagged');

select results_eq(
    $$execute trail(9101, '13')$$,
    $$values ('Sales'::text, false), ('Orders', true)$$,
    'a page current on an inner entry ends the trail there');

select is_empty(
    $$execute trail(9101, '77')$$,
    'a page that no entry is current for has no trail');

select is_empty(
    $$execute trail(9101, '')$$,
    'an empty page number has no trail');

-- The breadcrumb region's statement, with the region's list, static id and
-- data source.
insert into page.t_pages (id, page_num, page_name, page_mode)
values ('9d0e8a52-8b0a-4a52-9a3e-000000009201', 9201, 'List test page', 'SIDEBAR');
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, id_source, id_list)
values ('9d0e8a52-8b0a-4a52-9a3e-000000009301', '9d0e8a52-8b0a-4a52-9a3e-000000009201', 'top', 1,
        'crumbs', 'BREADCRUMBS', 9001, 9101);

prepare crumbs as
select b.name, b.target, b.flg_current, b.condition_type, b.condition_first, b.condition_first_input,
       b.condition_second, b.condition_second_input, r.id_source
  from region.t_regions r, lateral list.get_breadcrumb(r.id_list,$1,'#'||r.static_id) b
 where r.id = $2;

select results_eq(
    $$execute crumbs('12', '9d0e8a52-8b0a-4a52-9a3e-000000009301')$$,
    $$values ('Sales'::text, null::text, false, null::text, null::text, null::text[], null::text, null::text[], 9001),
             ('Orders', '/content/12?x=&P1_ID.', false, 'ITEM_IS_NOT_NULL', 'P1_ID', '{P1_ID}', 'x', null, 9001),
             ('Open orders', '/content/12', true, null, null, null, null, null, 9001)$$,
    'the breadcrumb region statement gives the trail with its links and conditions');

select * from finish();
rollback;
