-- The rich page of the export and versioning benchmarks (bench/export,
-- bench/git): page 900, a region of every kind with its settings rows, and a
-- few hundred rows of metadata around them (items, buttons, report, table
-- and grid columns, chart series, validations, processes, branches,
-- downloads, REST calls, dynamic actions), some texts with quotes, `$$`,
-- line breaks and non-ASCII letters. The benchmarks grow an application
-- from it with page.f_copy. Expects the data source 1 and the list 1.
begin;

insert into page.t_pages (id, page_num, page_name, is_public, page_protection, page_mode,
                          javascript_code, inline_css, javascript_file_urls, css_file_urls, created_by)
values ('00000000-0000-4000-8000-000000000900', 900, 'Rich', true, false, 'NORMAL',
        E'function show(x) {\r\n  return $$"it''s"$$ + x; // Größe\r\n}', '.rich { color: red; }',
        '{/js/rich.js}', '{/css/rich.css}', 'BENCH');

insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, settings, id_source, id_list, source_text, source_type,
                              source_input, generic_columns)
select ('10000000-0000-4000-8000-' || lpad(r.n::text, 12, '0'))::uuid, '00000000-0000-4000-8000-000000000900',
       'body', r.n, r.static_id, r.comp_type, 0, true, true, '{}', 1, r.id_list, r.source_text, r.source_type,
       r.source_input::text[], false
  from (values (1, 'form', 'FORM', null, null, null, null),
               (2, 'orders', 'TABLE', null, 'select * from orders where id = :P900_ID', 'SQL', '{P900_ID}'),
               (3, 'rep', 'REPORT', null, 'select * from orders', 'SQL', null),
               (4, 'grid', 'DATA_GRID', null, 'select * from orders', 'SQL', null),
               (5, 'chart', 'CHART', null, 'select day, qty, price from sales', 'SQL', null),
               (6, 'cal', 'CALENDAR', null, 'select title, start from events', 'SQL', '{P900_ID}'),
               (7, 'cards', 'CARDS', 1, null, null, null),
               (8, 'chat', 'CHAT', null, 'select msg from chat', 'SQL', null),
               (9, 'tiles', 'TILES', null, 'select title from tiles', 'SQL', null),
               (10, 'tree', 'TREE', null, 'select id, parent, name from nodes', 'SQL', null),
               (11, 'wizard', 'WIZARD', 1, null, null, null),
               (12, 'nav', 'PAGE_NAV', 1, null, null, null),
               (13, 'crumbs', 'BREADCRUMBS', 1, null, null, null),
               (14, 'html', 'HTML_TEXT', null, E'<p>&P900_NAME. \u00e9t\u00e9 ''q'' $$</p>', 'TEXT', null),
               (15, 'colstat', 'COLSTAT', null, 'select qty from sales', 'SQL', null))
       as r(n, static_id, comp_type, id_list, source_text, source_type, source_input);

-- 60 items of the form, of several types.
insert into item.t_page_items (id, id_page, id_region, name, type, label, seq, id_source, js_settings)
select ('20000000-0000-4000-8000-' || lpad(i::text, 12, '0'))::uuid, '00000000-0000-4000-8000-000000000900',
       '10000000-0000-4000-8000-000000000001', 'P900_F' || i,
       (array['TEXT', 'SELECT', 'HIDDEN', 'TEXTAREA', 'NUMBER', 'DATE'])[1 + i % 6],
       'Field ' || i || case when i % 10 = 0 then E' \u00fcber ''quoted'' $$' else '' end, i, 1,
       ('{"skip_validations": ' || (i % 2 = 0)::text || '}')::jsonb
  from generate_series(1, 60) i;

insert into button.t_buttons (id, id_page, id_region, location, static_id, button_action, sequence, id_source,
                              skip_validations)
select ('30000000-0000-4000-8000-' || lpad(i::text, 12, '0'))::uuid, '00000000-0000-4000-8000-000000000900',
       '10000000-0000-4000-8000-000000000001', 'REGION', 'B' || i, 'SUBMIT', i, 1, i % 2 = 0
  from generate_series(1, 10) i;

insert into cmp.t_tables (id, id_page, row_limit)
values ('10000000-0000-4000-8000-000000000002', '00000000-0000-4000-8000-000000000900', 10);
insert into cmp.t_table_columns (id_region, id_page, column_display_seq, column_alias, query_column_id)
select '10000000-0000-4000-8000-000000000002', '00000000-0000-4000-8000-000000000900', i, 'C' || i, i
  from generate_series(1, 15) i;

insert into cmp.t_report (id, id_page, enable_save_report, enable_save_public_report, download_formats)
values ('10000000-0000-4000-8000-000000000003', '00000000-0000-4000-8000-000000000900', true, false, '{CSV}');
insert into cmp.t_report_columns (id_region, id_page, column_alias, query_column_id)
select '10000000-0000-4000-8000-000000000003', '00000000-0000-4000-8000-000000000900', 'C' || i, i
  from generate_series(1, 15) i;
insert into cmp.t_saved_reports (id, id_region, id_page, report_name, report_seq, is_private, is_default)
values ('40000000-0000-4000-8000-000000000900', '10000000-0000-4000-8000-000000000003',
        '00000000-0000-4000-8000-000000000900', 'Default', 1, false, true);

insert into dg.t_data_grids (id, id_page, editable, edit_operations, toolbar_buttons, download_formats)
values ('10000000-0000-4000-8000-000000000004', '00000000-0000-4000-8000-000000000900', true, '{I,U,D}',
        '{SAVE,RESET}', '{CSV,XLSX}');
insert into dg.t_dg_columns (id, id_region, id_page, column_name, column_display_seq, source_column, data_type,
                             js_settings)
select ('61000000-0000-4000-8000-' || lpad(i::text, 12, '0'))::uuid, '10000000-0000-4000-8000-000000000004',
       '00000000-0000-4000-8000-000000000900', 'C' || i, i, 'C' || i, 'STRING', '{}'
  from generate_series(1, 15) i;
insert into dg.t_dg_processing (id_region, id_page, process_type, process_seq, process_name, update_code,
                                update_input)
values ('10000000-0000-4000-8000-000000000004', '00000000-0000-4000-8000-000000000900', 'PROCESS', 1,
        'Save rows', 'update orders set c1 = :C1 where id = :ID', '{C1,ID}');
insert into dg.t_dg_reports (id, id_page, id_region, name, report_type, rows_per_page)
values ('60000000-0000-4000-8000-000000000900', '00000000-0000-4000-8000-000000000900',
        '10000000-0000-4000-8000-000000000004', 'Primary', 'PRIMARY', 25);
insert into dg.t_dg_report_columns (id, id_report, id_column, display_seq, visible, frozen, width)
select ('62000000-0000-4000-8000-' || lpad(i::text, 12, '0'))::uuid, '60000000-0000-4000-8000-000000000900',
       ('61000000-0000-4000-8000-' || lpad(i::text, 12, '0'))::uuid, i, true, false, 100 + i
  from generate_series(1, 15) i;

insert into cmp.t_charts (id, id_page, chart_type, category_column)
values ('10000000-0000-4000-8000-000000000005', '00000000-0000-4000-8000-000000000900', 'BAR', 'DAY');
insert into cmp.t_chart_series (id_region, id_page, seq, name, value_column)
select '10000000-0000-4000-8000-000000000005', '00000000-0000-4000-8000-000000000900', i, 'Series ' || i, 'QTY'
  from generate_series(1, 5) i;
insert into cmp.t_calendars (id, id_page, views, display_column, start_column)
values ('10000000-0000-4000-8000-000000000006', '00000000-0000-4000-8000-000000000900', '{month,week}', 'TITLE',
        'START');
insert into cmp.t_cards (id, id_page, theme, columns)
values ('10000000-0000-4000-8000-000000000007', '00000000-0000-4000-8000-000000000900', 'light', '3');
insert into cmp.t_chat (id, id_page, height)
values ('10000000-0000-4000-8000-000000000008', '00000000-0000-4000-8000-000000000900', '300px');
insert into cmp.t_tiles (id, id_page, theme, columns, view, align)
values ('10000000-0000-4000-8000-000000000009', '00000000-0000-4000-8000-000000000900', 'light', '3', 'grid',
        'left');
insert into cmp.t_trees (id, id_page, pkey_col, fkey_col, label_col)
values ('10000000-0000-4000-8000-000000000010', '00000000-0000-4000-8000-000000000900', 'ID', 'PARENT', 'NAME');
insert into cmp.t_wizard (id, id_page)
values ('10000000-0000-4000-8000-000000000011', '00000000-0000-4000-8000-000000000900');

insert into page.t_page_downloads (id_page, request_name, source, source_input, file_content_column,
                                   content_disposition, id_source)
select '00000000-0000-4000-8000-000000000900', 'GET_FILE' || i, 'select content from files where id = :P900_F3',
       '{P900_F3}', 'content', 'attachment', 1
  from generate_series(1, 3) i;
insert into page.t_page_branches (id_page, branch_point, request_name, branch_seq, branch_type, branch_action,
                                  id_source)
select '00000000-0000-4000-8000-000000000900', 'PROCESS', 'B' || i, i, 'REDIRECT_URL', '/content/' || i, 1
  from generate_series(1, 5) i;
insert into page.t_page_validations (id_page, request_name, validation_sequence, validation_type,
                                     validation_first, error_message, associated_item, id_source)
select '00000000-0000-4000-8000-000000000900', 'B1', i, 'NOT_NULL', 'P900_F' || i,
       E'Field ' || i || E' is required \u2013 ''$$''', ('20000000-0000-4000-8000-' || lpad(i::text, 12, '0'))::uuid, 1
  from generate_series(1, 15) i;
insert into page.t_page_processing (id_page, process_name, process_point, request_name, process_seq,
                                    process_code, id_source)
select '00000000-0000-4000-8000-000000000900', 'Process ' || i, 'PROCESS', 'B' || i, i,
       E'begin\r\n  update orders set c' || i || ' = :P900_F' || i || E';\r\nend;', 1
  from generate_series(1, 10) i;
insert into page.t_page_rest_calls (id_page, rest_name, process_point, request_name, rest_seq, url_address,
                                    http_method, http_headers, payload_type, resp_type, id_source)
select '00000000-0000-4000-8000-000000000900', 'Notify ' || i, 'PROCESS', 'B1', 20 + i,
       'https://example.org/api/' || i, 'POST', '[{"key": "X-Id", "type": "STATIC", "value": "1"}]', 'STATIC',
       'VALUES', 1
  from generate_series(1, 3) i;
insert into da.t_events (id, id_page, event_sequence, trigger_element, triggering_element_type, bind_event_type,
                         id_source)
select ('70000000-0000-4000-8000-' || lpad(i::text, 12, '0'))::uuid, '00000000-0000-4000-8000-000000000900', i,
       '#P900_F' || i, 'SELECTOR', 'change', 1
  from generate_series(1, 10) i;
insert into da.t_actions (id_event, id_page, sequence, code, init_on_load)
select ('70000000-0000-4000-8000-' || lpad(i::text, 12, '0'))::uuid, '00000000-0000-4000-8000-000000000900', a,
       'refresh("orders"); // ' || a, a = 1
  from generate_series(1, 10) i, generate_series(1, 2) a;

commit;
