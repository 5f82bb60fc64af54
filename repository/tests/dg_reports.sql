-- Grid saved reports: the create and update routines called by parameter name
-- with untyped arguments (function calls prepared, procedure calls with
-- untyped literals, as the grid sends them), the current report of a session
-- and region, and working copies going with their session.
begin;
select plan(17);

-- Fixture: a page with two DATA_GRID regions (g1 with two columns, g2 without
-- reports); sessions of alice (99201) and bob (99202).
insert into app.t_data_sources (id, source_name, database_type)
values (99201, 'h3_grid_ds', 'postgresql');
insert into page.t_pages (id, page_num, page_name, page_mode)
values ('00000000-0000-4000-8000-0000000002a1', 99201, 'Grids', 'NORMAL');
insert into region.t_regions (id, id_page, comp_type, static_id, id_source)
values ('00000000-0000-4000-8000-0000000002b1', '00000000-0000-4000-8000-0000000002a1',
        'DATA_GRID', 'orders', 99201),
       ('00000000-0000-4000-8000-0000000002b2', '00000000-0000-4000-8000-0000000002a1',
        'DATA_GRID', 'lines', 99201);
insert into dg.t_data_grids (id, id_page)
values ('00000000-0000-4000-8000-0000000002b1', '00000000-0000-4000-8000-0000000002a1'),
       ('00000000-0000-4000-8000-0000000002b2', '00000000-0000-4000-8000-0000000002a1');
insert into dg.t_dg_columns (id, id_region, column_name, column_display_seq, source_column)
values ('00000000-0000-4000-8000-0000000002c1', '00000000-0000-4000-8000-0000000002b1',
        'ID', 1, 'ID'),
       ('00000000-0000-4000-8000-0000000002c2', '00000000-0000-4000-8000-0000000002b1',
        'AMOUNT', 2, 'AMOUNT');
insert into app.t_sessions (id, cookie_value, user_name, auth_type)
values (99201, 'h3-grid-1', 'alice', 'CUSTOM'),
       (99202, 'h3-grid-2', 'bob', 'CUSTOM');

prepare create_report as SELECT dg.f_create_report(p_id_session=>$1, p_id_region=>$2,
    p_name=>$3, p_report_type=>$4, p_id_base=>$5, p_rows_per_page=>$6,
    p_show_row_numbers=>$7) as id;
prepare create_column as SELECT dg.f_create_report_column(p_id_report=>$1, p_id_column=>$2,
    p_display_seq=>$3, p_visible=>$4, p_frozen=>$5, p_width=>$6, p_sort_order=>$7,
    p_sort_direction=>$8, p_sort_nulls=>$9, p_break_enabled=>$10, p_break_order=>$11,
    p_break_sort=>$12, p_break_sort_nulls=>$13) as id;
prepare create_filter as select dg.f_create_report_filter(p_id_report=>$1, p_filter_type=>$2,
    p_id_column=>$3, p_operator=>$4, p_expression1=>$5, p_enabled=>$6, p_case_sensetive=>$7,
    p_filter_name=>$8, p_expression2=>$9) as id;
prepare create_highlight as select dg.f_create_report_highlight(p_id_report=>$1, p_seq=>$2,
    p_name=>$3, p_cond_type=>$4, p_enabled=>$5, p_id_column=>$6, p_background_color=>$7,
    p_text_color=>$8, p_cond_id_column=>$9, p_cond_operator=>$10,
    p_condition_expression1=>$11, p_condition_expression2=>$12,
    p_cond_case_sensitive=>$13) as id;
prepare current_of as select dg.f_get_current_report($1,$2) as id;

-- ---------------------------------------------------------------------------
-- Reports: the primary report, alice's private report and a working copy.
execute create_report(null, '00000000-0000-4000-8000-0000000002b1', 'Main', 'PRIMARY',
                      null, '25', null) \gset primary_
execute create_report(null, '00000000-0000-4000-8000-0000000002b1', 'Mine', 'PRIVATE',
                      null, null, 'true') \gset private_
update dg.t_dg_reports set app_user = 'alice' where id = :'private_id';
execute create_report('99201', '00000000-0000-4000-8000-0000000002b1', 'Main', 'PRIMARY',
                      :'primary_id', '25', null) \gset copy_
select is((select row(id_page, id_region, name, report_type, id_base, rows_per_page,
                      show_row_numbers, id_session, app_user)::text
             from dg.t_dg_reports where id = :'copy_id'),
          row('00000000-0000-4000-8000-0000000002a1'::uuid,
              '00000000-0000-4000-8000-0000000002b1'::uuid, 'Main', 'PRIMARY',
              :'primary_id'::uuid, 25, null::boolean, 99201::bigint, null::text)::text,
          'f_create_report writes the named values and takes the page from the region');

-- Column settings.
execute create_column(:'copy_id', '00000000-0000-4000-8000-0000000002c2', '2', 'true', 'false',
                      '120.500000', '1', 'DESC', 'LAST', 'true', '1', 'ASC', 'LAST') \gset col_
select is((select row(id_report, id_column, display_seq, visible, frozen, width::float8, sort_order,
                      sort_direction, sort_nulls, break_order, break_enabled, break_sort,
                      break_sort_nulls)::text
             from dg.t_dg_report_columns where id = :'col_id'),
          row(:'copy_id'::uuid, '00000000-0000-4000-8000-0000000002c2'::uuid, 2, true, false,
              120.5::float8, 1, 'DESC', 'LAST', 1, true, 'ASC', 'LAST')::text,
          'f_create_report_column stores every value, the width as a decimal');
call dg.p_update_report_column(p_id_column=>'00000000-0000-4000-8000-0000000002c1',
    p_display_seq=>'3', p_visible=>'false', p_frozen=>'true', p_width=>null,
    p_sort_order=>null, p_sort_direction=>null, p_sort_nulls=>null, p_id=>:'col_id',
    p_break_enabled=>null, p_break_order=>null, p_break_sort=>null, p_break_sort_nulls=>null);
select is((select row(id_column, display_seq, visible, frozen, width, sort_order,
                      sort_direction, sort_nulls, break_order, break_enabled, break_sort,
                      break_sort_nulls)::text
             from dg.t_dg_report_columns where id = :'col_id'),
          row('00000000-0000-4000-8000-0000000002c1'::uuid, 3, false, true, null::numeric,
              null::int, null::text, null::text, null::int, null::boolean, null::text,
              null::text)::text,
          'p_update_report_column writes every named value, NULLs included');

-- Filters.
execute create_filter(:'copy_id', 'COLUMN', '00000000-0000-4000-8000-0000000002c2', 'BETWEEN',
                      '10', 'true', 'false', 'Mid', '20') \gset filter_
select is((select row(filter_type, filter_name, id_column, operator, expression1, expression2,
                      enabled, case_sensetive)::text
             from dg.t_dg_report_filters where id = :'filter_id'),
          row('COLUMN', 'Mid', '00000000-0000-4000-8000-0000000002c2'::uuid, 'BETWEEN', '10',
              '20', true, false)::text,
          'f_create_report_filter stores every value');
call dg.p_update_filter(p_id_filter=>:'filter_id', p_filter_type=>'ROW', p_id_column=>null,
    p_filter_name=>'Search', p_operator=>'CONTAINS', p_expression1=>'abc', p_enabled=>'false',
    p_case_sensetive=>'true', p_expression2=>null);
select is((select row(filter_type, filter_name, id_column, operator, expression1, expression2,
                      enabled, case_sensetive)::text
             from dg.t_dg_report_filters where id = :'filter_id'),
          row('ROW', 'Search', null::uuid, 'CONTAINS', 'abc', null::text, false, true)::text,
          'p_update_filter writes every named value, NULLs included');

-- Highlight rules.
execute create_highlight(:'copy_id', '1', 'Big', 'COLUMN', 'true', null, '#ff0000', '#ffffff',
                         '00000000-0000-4000-8000-0000000002c2', 'MORE', '100', null,
                         'false') \gset hl_
select is((select row(seq, name, id_column, background_color, text_color, cond_type,
                      cond_id_column, cond_operator, cond_case_sensitive,
                      condition_expression1, condition_expression2, enabled)::text
             from dg.t_dg_report_highlights where id = :'hl_id'),
          row(1, 'Big', null::uuid, '#ff0000', '#ffffff', 'COLUMN',
              '00000000-0000-4000-8000-0000000002c2'::uuid, 'MORE', false, '100', null::text,
              true)::text,
          'f_create_report_highlight stores every value');
call dg.p_update_highlight(p_id=>:'hl_id', p_seq=>'2', p_name=>'Small', p_cond_type=>'COLUMN',
    p_enabled=>'false', p_id_column=>'00000000-0000-4000-8000-0000000002c1',
    p_background_color=>null, p_text_color=>'#000000',
    p_cond_id_column=>'00000000-0000-4000-8000-0000000002c2', p_cond_operator=>'BETWEEN',
    p_condition_expression1=>'1', p_condition_expression2=>'5', p_cond_case_sensitive=>'true');
select is((select row(seq, name, id_column, background_color, text_color, cond_type,
                      cond_id_column, cond_operator, cond_case_sensitive,
                      condition_expression1, condition_expression2, enabled)::text
             from dg.t_dg_report_highlights where id = :'hl_id'),
          row(2, 'Small', '00000000-0000-4000-8000-0000000002c1'::uuid, null::text, '#000000',
              'COLUMN', '00000000-0000-4000-8000-0000000002c2'::uuid, 'BETWEEN', true, '1',
              '5', false)::text,
          'p_update_highlight writes every named value, NULLs included');

-- The report row.
call dg.p_update_saved_report(p_id=>:'copy_id', p_name=>'Renamed', p_id_session=>'99201',
    p_rows_per_page=>null, p_show_row_number=>'true', p_report_type=>null, p_app_user=>null,
    p_id_base=>:'primary_id');
select is((select row(name, id_session, rows_per_page, show_row_numbers, report_type, app_user,
                      id_base)::text
             from dg.t_dg_reports where id = :'copy_id'),
          row('Renamed', 99201::bigint, null::int, true, 'PRIMARY', null::text,
              :'primary_id'::uuid)::text,
          'p_update_saved_report writes the named values and keeps the type when none is given');

-- ---------------------------------------------------------------------------
-- The current report per session and region.
execute current_of('00000000-0000-4000-8000-0000000002b1', '99201') \gset cur_
select is(:'cur_id'::text, :'primary_id', 'before any choice the primary report is current');
call dg.p_set_current_report('99201','00000000-0000-4000-8000-0000000002b1',nullif(:'copy_id','')::uuid);
execute current_of('00000000-0000-4000-8000-0000000002b1', '99201') \gset cur_
select is(:'cur_id'::text, :'copy_id', 'the report made current is returned');
execute current_of('00000000-0000-4000-8000-0000000002b1', '99202') \gset cur_
select is(:'cur_id'::text, :'primary_id', 'another session keeps its own current report');
call dg.p_set_current_report('99202','00000000-0000-4000-8000-0000000002b1',nullif(:'copy_id','')::uuid);
execute current_of('00000000-0000-4000-8000-0000000002b1', '99202') \gset cur_
select is(:'cur_id'::text, :'primary_id',
          'another session''s working copy is never returned as its current report');
call dg.p_set_current_report('99201','00000000-0000-4000-8000-0000000002b1',nullif('','')::uuid);
execute current_of('00000000-0000-4000-8000-0000000002b1', '99201') \gset cur_
select is(:'cur_id'::text, :'primary_id', 'an empty report id clears the choice');
execute current_of('00000000-0000-4000-8000-0000000002b2', '99201') \gset cur_
select is(:'cur_id'::text, '', 'a region without reports gives the empty text, not NULL');

-- ---------------------------------------------------------------------------
-- Working copies go with their session; a copy survives the deletion of its base.
execute create_report('99201', '00000000-0000-4000-8000-0000000002b1', 'Mine', 'PRIVATE',
                      :'private_id', null, 'true') \gset pcopy_
delete from dg.t_dg_reports r where r.id = :'private_id';
select is((select id_base from dg.t_dg_reports where id = :'pcopy_id'), null::uuid,
          'deleting a private report keeps its working copy, now without base');

call dg.p_set_current_report('99201','00000000-0000-4000-8000-0000000002b1',nullif(:'copy_id','')::uuid);
delete from app.t_sessions where id = 99201;
select is((select count(*)::int from dg.t_dg_reports where id_session = 99201),
          0, 'a session''s working copies are removed with the session');
select is((select count(*)::int
             from (select id_report from dg.t_dg_report_columns
                   union all select id_report from dg.t_dg_report_filters
                   union all select id_report from dg.t_dg_report_highlights
                   union all select id_report from dg.t_current_reports) x
            where x.id_report = :'copy_id'),
          0, 'with their column settings, filters, highlights and current-report choice');

select * from finish();
rollback;
