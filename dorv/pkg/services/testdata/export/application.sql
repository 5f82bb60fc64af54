-- The application of the export text tests (export_text_pg_test.cpp): a
-- component of every type, a page of every region kind with the tables
-- below its regions, a login page and a bare page, folders, page groups and
-- settings. Its texts hold quotes, dollar quotes, CR-LF, non-ASCII, values
-- of some KiB, empty texts and NULLs. Every id and time is fixed, so that
-- every fresh repository exports the same bytes.

insert into app.t_settings (key, value)
values ('APP_NAME', E'Orders ''Ä'' $$ \r\n日本'), ('HOME_PAGE', '1'), ('LOGIN_PAGE', '2'), ('CSS_FILES', ''),
       ('JS_FILES', null)
on conflict (key) do update set value = excluded.value;

insert into app.t_data_sources (id, source_name, database_type, init_proc, init_input)
values (1, E'main ''q'' \\ $$ */ \r\n-- x', 'postgresql', '', array['a,b', 'c"d', null, E'e\\f', '']),
       (2, 'reports', 'postgresql',
        (select string_agg(md5(i::text), E'\r\n') from generate_series(1, 300) i), null);
insert into app.t_authorization_schemes (id, name, source, input, id_source, caching, schema_type)
values (1, E'ADMINS\nDROP TABLE x;', E'select $$;$$ /* */ = $1', '{APP_USER}', 1, 'ONCE_PER_SESSION', 'EXISTS'),
       (2, 'Everyone', '', '{}', 1, null, 'EXISTS');
insert into app.t_auth_list (id, auth_name, auth_type) values (1, E'keycloak\r', 'OIDC'), (2, 'corp', 'LDAP');
insert into item.t_global_items (id, item_name, commentary)
values ('00000000-0000-4000-8000-0000000000a1', 'G_''ITEM', null),
       ('00000000-0000-4000-8000-0000000000a2', 'G_EMPTY', '');
insert into app.t_app_processing (id, process_name, process_seq, request_name, process_type, process_code,
                                  input_parameters, id_source)
values ('00000000-0000-4000-8000-0000000000b1', 'Audit', 1, 'SAVE', 'PROCESS',
        E'insert into audit values (:APP_USER); $x$ '' \\ «ü»', '{"x,y",NULL}', 1);

insert into list.t_lists (id, name, list_type, list_query, list_input, breadcrumb, id_source)
values (1, 'Main menu', 'STATIC', null, null, true, 1),
       (2, E'Customers ''€''', 'SQL_QUERY', E'select name, id\r\n  from customers', '{P1_ID}', false, 1);
insert into list.t_list_items (id, id_list, id_parent, name, target, current_for_pages, display_sequence, id_source)
values (2, 1, null, 'Orders', '/content/1', '{1,NULL}', 2, 1),
       (1, 1, null, E'Home\n', '/content/1', '{1}', 1, 1),
       (3, 1, 1, '', null, null, 3, 1);

insert into page.t_page_groups (id, group_name, color) values (2, 'Sales', '#f00'), (1, 'Admin', null);
insert into page.t_folders (id, id_parent, folder_name, folder_seq) values (1, null, 'Root', 1), (2, 1, 'Sub ''x''', 2);

insert into page.t_pages (id, page_num, page_name, is_public, page_protection, page_mode, id_auth, javascript_code,
                          inline_css, javascript_file_urls, css_file_urls, modal_width, id_group)
values ('00000000-0000-4000-8000-000000000001', 1, E'Orders ''1'' — Übersicht', true, false, 'NORMAL', 1,
        E'a = "\\n"; // */\r\nb = $$x$$;', '.orders { color: red; }', '{/js/orders.js}', '{/css/orders.css}', null, 2),
       ('00000000-0000-4000-8000-000000000002', 2, 'Login', true, false, 'MODAL', null, null, null, null, null, 400,
        null),
       ('00000000-0000-4000-8000-000000000003', 3, '', false, false, 'NORMAL', null, '', '', '{}', null, null, 1);
insert into page.t_folder_pages (id_page, id_folder, page_seq)
values ('00000000-0000-4000-8000-000000000003', 2, 1), ('00000000-0000-4000-8000-000000000001', 1, 2);
insert into page.t_page_locks (id_page, locked_by, lock_comment) values ('00000000-0000-4000-8000-000000000001', 'ann', 'x');

-- Every region kind, not in the order of their ids.
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header, start_new_row,
                              settings, id_source, id_list, source_text, source_type, source_input, generic_columns)
values
  ('10000000-0000-4000-8000-000000000015', '00000000-0000-4000-8000-000000000001', 'body', 15, 'colstat', 'COLSTAT',
   0, true, true, null, 1, null, 'select qty from sales', 'SQL', null, false),
  ('10000000-0000-4000-8000-000000000001', '00000000-0000-4000-8000-000000000001', 'body', 1, 'form', 'FORM', 0,
   true, true, '{"a": "b\"c", "n": null, "ü": "日本"}', 1, null, null, null, null, false),
  ('10000000-0000-4000-8000-000000000002', '00000000-0000-4000-8000-000000000001', 'body', 2, 'orders', 'TABLE', 0,
   true, true, '{}', 1, null, E'select name\r\n  from orders -- ''x''', 'SQL', '{P1_ID}', false),
  ('10000000-0000-4000-8000-000000000003', '00000000-0000-4000-8000-000000000001', 'body', 3, 'rep', 'REPORT', 0,
   true, true, '{}', 1, null, 'select name from orders', 'SQL', null, false),
  ('10000000-0000-4000-8000-000000000004', '00000000-0000-4000-8000-000000000001', 'body', 4, 'grid', 'DATA_GRID', 0,
   true, true, '{}', 1, null, 'select id, name from orders', 'SQL', null, false),
  ('10000000-0000-4000-8000-000000000005', '00000000-0000-4000-8000-000000000001', 'body', 5, 'chart', 'CHART', 6,
   true, false, '{}', 1, null, 'select day, qty from sales', 'SQL', null, false),
  ('10000000-0000-4000-8000-000000000006', '00000000-0000-4000-8000-000000000001', 'body', 6, 'cal', 'CALENDAR', 0,
   true, true, null, 1, null, 'select title, start from events', 'SQL', '{P1_ID}', false),
  ('10000000-0000-4000-8000-000000000007', '00000000-0000-4000-8000-000000000001', 'body', 7, 'cards', 'CARDS', 0,
   true, true, null, 1, 1, null, null, null, false),
  ('10000000-0000-4000-8000-000000000008', '00000000-0000-4000-8000-000000000001', 'body', 8, 'chat', 'CHAT', 0,
   true, true, null, 1, null, 'select msg from chat', 'SQL', null, false),
  ('10000000-0000-4000-8000-000000000009', '00000000-0000-4000-8000-000000000001', 'body', 9, 'tiles', 'TILES', 0,
   true, true, null, 1, null, 'select title from tiles', 'SQL', null, false),
  ('10000000-0000-4000-8000-000000000010', '00000000-0000-4000-8000-000000000001', 'body', 10, 'tree', 'TREE', 0,
   true, true, null, 1, null, 'select id, parent, name from nodes', 'SQL', null, false),
  ('10000000-0000-4000-8000-000000000011', '00000000-0000-4000-8000-000000000001', 'body', 11, 'wizard', 'WIZARD', 0,
   true, true, null, 1, 1, null, null, null, false),
  ('10000000-0000-4000-8000-000000000012', '00000000-0000-4000-8000-000000000001', 'body', 12, 'nav', 'PAGE_NAV', 0,
   true, true, null, 1, 1, null, null, null, false),
  ('10000000-0000-4000-8000-000000000013', '00000000-0000-4000-8000-000000000001', 'body', 13, 'crumbs',
   'BREADCRUMBS', 0, true, true, null, 1, 1, null, null, null, false),
  ('10000000-0000-4000-8000-000000000014', '00000000-0000-4000-8000-000000000001', 'body', 14, 'html', 'HTML_TEXT',
   0, false, true, null, 1, null, (select string_agg(format('<p>&P1_NAME. %s ''ö''</p>', md5(i::text)), E'\r\n')
                                     from generate_series(1, 250) i), 'TEXT', null, false),
  ('10000000-0000-4000-8000-000000000016', '00000000-0000-4000-8000-000000000003', 'body', 1, null, null, 0,
   true, true, null, 1, null, '', null, '{}', false);

insert into item.t_page_items (id, id_page, id_region, name, type, label, seq, id_source, js_settings, upload_sources)
values
  ('20000000-0000-4000-8000-000000000004', '00000000-0000-4000-8000-000000000001',
   '10000000-0000-4000-8000-000000000001', 'P1_SKIP', 'SELECT', 'Überspringen', 2, 1, '{"skip_validations": true}',
   null),
  ('20000000-0000-4000-8000-000000000001', '00000000-0000-4000-8000-000000000001',
   '10000000-0000-4000-8000-000000000001', 'P1_NAME', 'TEXT', E'Name ''n''', 1, 1, '{"skip_validations": false}', null),
  ('20000000-0000-4000-8000-000000000002', '00000000-0000-4000-8000-000000000001', null, 'P1_ID', 'HIDDEN', '', 3, 1,
   null, null),
  ('20000000-0000-4000-8000-000000000003', '00000000-0000-4000-8000-000000000001',
   '10000000-0000-4000-8000-000000000014', 'P1_FILE', 'FILE', 'File', 4, 1, null, '{1}'),
  ('20000000-0000-4000-8000-000000000005', '00000000-0000-4000-8000-000000000002', null, 'P2_USER', 'TEXT', 'User', 1,
   1, null, null),
  ('20000000-0000-4000-8000-000000000006', '00000000-0000-4000-8000-000000000002', null, 'P2_PASS', 'PASSWORD',
   'Password', 2, 1, null, null);

insert into button.t_buttons (id, id_page, id_region, location, static_id, button_action, sequence, id_source,
                              skip_validations, id_list)
values ('30000000-0000-4000-8000-000000000002', '00000000-0000-4000-8000-000000000001',
        '10000000-0000-4000-8000-000000000001', 'REGION', 'CANCEL', 'SUBMIT', 2, 1, true, 1),
       ('30000000-0000-4000-8000-000000000001', '00000000-0000-4000-8000-000000000001',
        '10000000-0000-4000-8000-000000000001', 'REGION', 'SAVE', 'SUBMIT', 1, 1, false, null);

insert into page.t_page_downloads (id, id_page, request_name, source, source_input, file_content_column,
                                   content_disposition, id_source)
values ('70000000-0000-4000-8000-000000000011', '00000000-0000-4000-8000-000000000001', 'GET_FILE',
        'select content from files where id = :P1_ID', '{P1_ID}', 'content', 'attachment', 1);
insert into page.t_page_branches (id, id_page, branch_point, request_name, branch_seq, branch_type, branch_action,
                                  id_source)
values ('70000000-0000-4000-8000-000000000022', '00000000-0000-4000-8000-000000000001', 'PROCESS', null, 2,
        'REDIRECT_URL', '/content/1', 1),
       ('70000000-0000-4000-8000-000000000021', '00000000-0000-4000-8000-000000000001', 'PROCESS', 'SAVE', 1,
        'REDIRECT_URL', '/content/2', 1);
insert into page.t_page_validations (id, id_page, id_region, request_name, validation_sequence, validation_type,
                                     validation_first, error_message, associated_column, associated_item, id_source)
values ('70000000-0000-4000-8000-000000000031', '00000000-0000-4000-8000-000000000001', null, 'SAVE', 1, 'NOT_NULL',
        'P1_NAME', E'Name is required \u2014 «»', null, '20000000-0000-4000-8000-000000000001', 1),
       ('70000000-0000-4000-8000-000000000032', '00000000-0000-4000-8000-000000000001',
        '10000000-0000-4000-8000-000000000004', null, 2, 'NOT_NULL', 'NAME', 'Name is required', 'NAME', null, null);
insert into page.t_page_processing (id, id_page, process_name, process_point, request_name, process_seq, process_code,
                                    id_source)
values ('70000000-0000-4000-8000-000000000041', '00000000-0000-4000-8000-000000000001', 'Save order', 'PROCESS',
        'SAVE', 1, E'update orders set name = :P1_NAME;\r\n-- $$ done $$', 1);
insert into page.t_page_rest_calls (id, id_page, rest_name, process_point, request_name, rest_seq, url_address,
                                    http_method, http_headers, payload_type, resp_type, resp_source_input, id_source)
values ('70000000-0000-4000-8000-000000000051', '00000000-0000-4000-8000-000000000001', 'Notify', 'PROCESS', 'SAVE',
        2, 'https://example.org/api', 'POST', '[{"key": "X-Id", "type": "STATIC", "value": "1"}]', 'STATIC', 'VALUES',
        null, 1);
insert into da.t_events (id, id_page, event_sequence, trigger_element, triggering_element_type, bind_event_type,
                         id_source)
values ('70000000-0000-4000-8000-000000000001', '00000000-0000-4000-8000-000000000001', 1, '#P1_NAME', 'SELECTOR',
        'change', 1);
insert into da.t_actions (id, id_event, id_page, sequence, code, init_on_load)
values ('70000000-0000-4000-8000-000000000061', '70000000-0000-4000-8000-000000000001',
        '00000000-0000-4000-8000-000000000001', 1, E'refresh("orders");\r\n', true);

insert into app.t_authentications (id, id_page, auth_seq, auth_name, auth_type, id_source, ldap_user_item,
                                   ldap_pass_item, id_list)
values ('50000000-0000-4000-8000-000000000001', '00000000-0000-4000-8000-000000000002', 1, 'Keycloak', 'OIDC', 1,
        null, null, 1),
       ('50000000-0000-4000-8000-000000000002', '00000000-0000-4000-8000-000000000002', 2, 'Directory', 'LDAP', 1,
        '20000000-0000-4000-8000-000000000005', '20000000-0000-4000-8000-000000000006', 2);

insert into cmp.t_tables (id, id_page, row_limit)
values ('10000000-0000-4000-8000-000000000002', '00000000-0000-4000-8000-000000000001', 10);
insert into cmp.t_table_columns (id, id_region, id_page, column_display_seq, column_alias, query_column_id)
values ('70000000-0000-4000-8000-000000000072', '10000000-0000-4000-8000-000000000002',
        '00000000-0000-4000-8000-000000000001', 2, 'ID', 2),
       ('70000000-0000-4000-8000-000000000071', '10000000-0000-4000-8000-000000000002',
        '00000000-0000-4000-8000-000000000001', 1, 'NAME', 1);
insert into cmp.t_charts (id, id_page, chart_type, category_column)
values ('10000000-0000-4000-8000-000000000005', '00000000-0000-4000-8000-000000000001', 'BAR', 'DAY');
insert into cmp.t_chart_series (id_series, id_region, id_page, seq, name, value_column)
values ('70000000-0000-4000-8000-000000000081', '10000000-0000-4000-8000-000000000005',
        '00000000-0000-4000-8000-000000000001', 1, 'Menge', 'QTY');
insert into cmp.t_calendars (id, id_page, views, display_column, start_column)
values ('10000000-0000-4000-8000-000000000006', '00000000-0000-4000-8000-000000000001', '{month,week}', 'TITLE',
        'START');
insert into cmp.t_cards (id, id_page, theme, columns)
values ('10000000-0000-4000-8000-000000000007', '00000000-0000-4000-8000-000000000001', 'light', '3');
insert into cmp.t_chat (id, id_page, height)
values ('10000000-0000-4000-8000-000000000008', '00000000-0000-4000-8000-000000000001', '300px');
insert into cmp.t_tiles (id, id_page, theme, columns, view, align)
values ('10000000-0000-4000-8000-000000000009', '00000000-0000-4000-8000-000000000001', 'light', '3', 'grid', 'left');
insert into cmp.t_trees (id, id_page, pkey_col, fkey_col, label_col)
values ('10000000-0000-4000-8000-000000000010', '00000000-0000-4000-8000-000000000001', 'ID', 'PARENT', 'NAME');
insert into cmp.t_wizard (id, id_page)
values ('10000000-0000-4000-8000-000000000011', '00000000-0000-4000-8000-000000000001');

-- The default report goes with its page; the users' saved ones do not.
insert into cmp.t_report (id, id_page, enable_save_report, enable_save_public_report, download_formats)
values ('10000000-0000-4000-8000-000000000003', '00000000-0000-4000-8000-000000000001', true, false, '{CSV}');
insert into cmp.t_report_columns (id, id_region, id_page, column_alias, query_column_id)
values ('70000000-0000-4000-8000-000000000091', '10000000-0000-4000-8000-000000000003',
        '00000000-0000-4000-8000-000000000001', 'NAME', 1);
insert into cmp.t_saved_reports (id, id_region, id_page, id_session, id_base, app_user, report_name, report_seq,
                                 is_private, is_default, report_columns)
values ('40000000-0000-4000-8000-000000000001', '10000000-0000-4000-8000-000000000003',
        '00000000-0000-4000-8000-000000000001', null, null, null, 'Default', 1, false, true, '{"a,b",NULL}'),
       ('40000000-0000-4000-8000-000000000002', '10000000-0000-4000-8000-000000000003',
        '00000000-0000-4000-8000-000000000001', null, null, 'ALICE', 'Mine', 2, true, false, null),
       ('40000000-0000-4000-8000-000000000003', '10000000-0000-4000-8000-000000000003',
        '00000000-0000-4000-8000-000000000001', null, null, 'BOB', 'Shared', 3, false, false, null);
insert into cmp.t_report_conditions (id, id_report, name, column_name, condition_type, operator, value1, active,
                                     highlight_seq)
values ('41000000-0000-4000-8000-000000000001', '40000000-0000-4000-8000-000000000001', E'Name is \'Ann\'', 'NAME',
        'FILTER', '=', 'Ann', true, 1);

insert into dg.t_data_grids (id, id_page, editable, edit_operations, toolbar_buttons, download_formats)
values ('10000000-0000-4000-8000-000000000004', '00000000-0000-4000-8000-000000000001', true, '{I,U,D}',
        '{SAVE,RESET}', '{CSV,XLSX}');
insert into dg.t_dg_columns (id, id_region, id_page, column_name, column_display_seq, source_column, data_type,
                             js_settings)
values ('61000000-0000-4000-8000-000000000002', '10000000-0000-4000-8000-000000000004',
        '00000000-0000-4000-8000-000000000001', 'ID', 2, 'ID', 'NUMBER', null),
       ('61000000-0000-4000-8000-000000000001', '10000000-0000-4000-8000-000000000004',
        '00000000-0000-4000-8000-000000000001', 'NAME', 1, 'NAME', 'STRING', '{}');
-- A column known by its region alone.
insert into dg.t_dg_columns (id, id_region, id_page, column_name, column_display_seq, source_column, data_type)
values ('61000000-0000-4000-8000-000000000003', '10000000-0000-4000-8000-000000000004', null, 'NOTE', 3, 'NOTE',
        'STRING');
insert into dg.t_dg_processing (id, id_region, id_page, process_type, process_seq, process_name, update_code,
                                update_input)
values ('70000000-0000-4000-8000-0000000000a1', '10000000-0000-4000-8000-000000000004',
        '00000000-0000-4000-8000-000000000001', 'PROCESS', 1, 'Save rows',
        'update orders set name = :NAME where id = :ID', '{NAME,ID}');
insert into dg.t_dg_reports (id, id_page, id_region, name, report_type, id_base, rows_per_page, id_session, app_user)
values ('60000000-0000-4000-8000-000000000001', '00000000-0000-4000-8000-000000000001',
        '10000000-0000-4000-8000-000000000004', 'Primary', 'PRIMARY', null, 25, null, null),
       ('60000000-0000-4000-8000-000000000002', '00000000-0000-4000-8000-000000000001',
        '10000000-0000-4000-8000-000000000004', 'Mine', 'PRIVATE', null, 25, null, 'ALICE');
insert into dg.t_dg_report_columns (id, id_report, id_column, display_seq, visible, frozen, width)
values ('62000000-0000-4000-8000-000000000002', '60000000-0000-4000-8000-000000000001',
        '61000000-0000-4000-8000-000000000002', 2, true, false, null),
       ('62000000-0000-4000-8000-000000000001', '60000000-0000-4000-8000-000000000001',
        '61000000-0000-4000-8000-000000000001', 1, true, false, 120.5);
insert into dg.t_dg_report_filters (id, id_report, filter_type, id_column, operator, expression1, enabled,
                                    case_sensetive)
values ('63000000-0000-4000-8000-000000000001', '60000000-0000-4000-8000-000000000001', 'COLUMN',
        '61000000-0000-4000-8000-000000000001', 'EQUAL', 'Ann', true, false);
insert into dg.t_dg_report_highlights (id, id_report, id_column, seq, name, cond_type, cond_id_column, cond_operator,
                                       condition_expression1, enabled)
values ('64000000-0000-4000-8000-000000000001', '60000000-0000-4000-8000-000000000001',
        '61000000-0000-4000-8000-000000000001', 1, 'Rot', 'ROW', '61000000-0000-4000-8000-000000000001', 'EQUAL',
        'Ann', true);
-- Whole-row highlights: one testing a column, one an expression over none.
insert into dg.t_dg_report_highlights (id, id_report, id_column, seq, name, background_color, cond_type,
                                       cond_id_column, cond_operator, condition_expression1, enabled)
values ('64000000-0000-4000-8000-000000000002', '60000000-0000-4000-8000-000000000001', null, 2, 'Eins', '#ffe0e0',
        'COLUMN', '61000000-0000-4000-8000-000000000002', 'EQUAL', '1', true),
       ('64000000-0000-4000-8000-000000000003', '60000000-0000-4000-8000-000000000001', null, 3, 'Groß', null,
        'EXPRESSION', null, null, ':ID > 10', false);

-- The times every row got on insert, fixed.
do $$
declare
    r record;
begin
    for r in select a.attrelid::regclass as tbl, a.attname
               from pg_attribute a
               join pg_class c on c.oid = a.attrelid
               join pg_namespace n on n.oid = c.relnamespace
              where n.nspname in ('page', 'region', 'item', 'button', 'list', 'da', 'cmp', 'dg', 'app')
                and c.relkind = 'r' and a.attnum > 0 and not a.attisdropped
                and a.attname in ('created_on', 'last_updated_on', 'date_created', 'locked_on')
    loop
        execute format('update %s set %I = timestamp ''2026-01-02 03:04:05'' where %I is not null',
                       r.tbl, r.attname, r.attname);
    end loop;
end
$$;
