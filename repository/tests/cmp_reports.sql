-- Interactive report templates, working copies, the current report of a
-- session and region, and report conditions. Function calls go through
-- prepared statements and procedure calls use untyped literals, as the
-- servers send them.
begin;
select plan(34);

-- Fixture: a page with two REPORT regions (orders b1, customers b2); sessions
-- of alice (99101) and bob (99102).
insert into app.t_data_sources (id, source_name, database_type)
values (99101, 'h3_reports_ds', 'postgresql');
insert into page.t_pages (id, page_num, page_name, page_mode)
values ('00000000-0000-4000-8000-0000000001a1', 99101, 'Reports', 'NORMAL');
insert into region.t_regions (id, id_page, comp_type, static_id, id_source, generic_columns)
values ('00000000-0000-4000-8000-0000000001b1', '00000000-0000-4000-8000-0000000001a1',
        'REPORT', 'orders', 99101, false),
       ('00000000-0000-4000-8000-0000000001b2', '00000000-0000-4000-8000-0000000001a1',
        'REPORT', 'customers', 99101, false);
insert into cmp.t_report (id, id_page)
values ('00000000-0000-4000-8000-0000000001b1', '00000000-0000-4000-8000-0000000001a1'),
       ('00000000-0000-4000-8000-0000000001b2', '00000000-0000-4000-8000-0000000001a1');
insert into cmp.t_report_columns (id_region, column_alias, column_type, query_column_id)
values ('00000000-0000-4000-8000-0000000001b1', 'AMOUNT', null, 2),
       ('00000000-0000-4000-8000-0000000001b1', 'ID', null, 1),
       ('00000000-0000-4000-8000-0000000001b1', 'SECRET', 'HIDDEN', 3);
insert into app.t_sessions (id, cookie_value, user_name, auth_type)
values (99101, 'h3-reports-1', 'alice', 'CUSTOM'),
       (99102, 'h3-reports-2', 'bob', 'CUSTOM');

prepare get_saved as select cmp.f_get_saved_report($1,$2) as id;
prepare create_copy as select cmp.f_create_report(p_id_session => $1, p_id_region => $2,
p_id_base => $3, p_is_private => true) as id;
-- the three template lists of the report's template menu
prepare defaults_of(uuid) as SELECT id FROM cmp.t_saved_reports r
 where r.id_region = $1 and r.is_default;
prepare privates_of(uuid, text) as SELECT id FROM cmp.t_saved_reports r
 where r.id_region = $1 and r.is_private
and r.app_user = $2 and r.id_session is null;
prepare publics_of(uuid) as SELECT id FROM cmp.t_saved_reports r
 where r.id_region = $1 and not (r.is_private or r.is_default);

-- ---------------------------------------------------------------------------
-- The current report of a region that has no template yet.
execute get_saved('00000000-0000-4000-8000-0000000001b1', '99101') \gset tmpl_
select isnt(:'tmpl_id'::text, null::text, 'a region without templates still has a current report');
select is((select row(is_default, id_session, report_columns)::text
             from cmp.t_saved_reports where id = :'tmpl_id'),
          row(true, null::bigint, array['ID', 'AMOUNT'])::text,
          'the region gets a default template showing its visible columns in query order');
execute get_saved('00000000-0000-4000-8000-0000000001b1', '99102') \gset other_
select is(:'other_id'::text, :'tmpl_id', 'every session falls back to the one default template');

-- A public template P of the region with one filter and one highlight.
insert into cmp.t_saved_reports (id, id_region, id_page, report_name, is_private, is_default)
values ('00000000-0000-4000-8000-0000000001e1', '00000000-0000-4000-8000-0000000001b1',
        '00000000-0000-4000-8000-0000000001a1', 'Big orders', false, false);
insert into cmp.t_report_conditions (id, id_report, column_name, condition_type, operator,
                                     value1, highlight_seq)
values ('00000000-0000-4000-8000-0000000001f1', '00000000-0000-4000-8000-0000000001e1',
        'AMOUNT', 'FILTER', '>', '100', 1),
       ('00000000-0000-4000-8000-0000000001f2', '00000000-0000-4000-8000-0000000001e1',
        'ID', 'HIGHLIGHT', 'EQUAL', '7', 2);

-- ---------------------------------------------------------------------------
-- Working copies.
execute create_copy('99101', '00000000-0000-4000-8000-0000000001b1',
                    '00000000-0000-4000-8000-0000000001e1') \gset w1_
select is((select row(id_session, id_base, is_private, is_default, id_page, app_user,
                      report_name)::text
             from cmp.t_saved_reports where id = :'w1_id'),
          row(99101::bigint, '00000000-0000-4000-8000-0000000001e1'::uuid, true, false,
              '00000000-0000-4000-8000-0000000001a1'::uuid, 'alice', 'Big orders')::text,
          'f_create_report makes a private, non-default working copy for the session');
select set_eq(
    format('select id_origin, condition_type, value1 from cmp.t_report_conditions
             where id_report = %L and id <> id_origin', :'w1_id'),
    $$values ('00000000-0000-4000-8000-0000000001f1'::uuid, 'FILTER', '100'),
             ('00000000-0000-4000-8000-0000000001f2'::uuid, 'HIGHLIGHT', '7')$$,
    'the copy gets every condition of its template under new ids');
execute create_copy('99101', '00000000-0000-4000-8000-0000000001b1',
                    '00000000-0000-4000-8000-0000000001e1') \gset again_
select is(:'again_id'::text, :'w1_id', 'a second create for the same session and template finds the copy');
execute create_copy('99102', '00000000-0000-4000-8000-0000000001b1',
                    '00000000-0000-4000-8000-0000000001e1') \gset w2_
select isnt(:'w2_id'::text, :'w1_id', 'another session gets a copy of its own');
select throws_ok(
    $$select cmp.f_create_report(p_id_session => '99101',
          p_id_region => '00000000-0000-4000-8000-0000000001b2',
          p_id_base => '00000000-0000-4000-8000-0000000001e1', p_is_private => true)$$,
    '22023', null, 'a template is copied only for its own region');

select set_eq('execute defaults_of(''00000000-0000-4000-8000-0000000001b1'')',
              format('values (%L::uuid)', :'tmpl_id'),
              'working copies are not listed among the default templates');
select is_empty('execute privates_of(''00000000-0000-4000-8000-0000000001b1'', ''alice'')',
                'working copies are not listed among the private templates');
select set_eq('execute publics_of(''00000000-0000-4000-8000-0000000001b1'')',
              $$values ('00000000-0000-4000-8000-0000000001e1'::uuid)$$,
              'working copies are not listed among the public templates');

-- ---------------------------------------------------------------------------
-- The current report per session and region.
call cmp.p_set_current_report(p_id_session=>'99101',
    p_id_region=>'00000000-0000-4000-8000-0000000001b1', p_id_report=>:'w1_id');
execute get_saved('00000000-0000-4000-8000-0000000001b1', '99101') \gset cur_
select is(:'cur_id'::text, :'w1_id', 'the report made current is returned for its session');
execute get_saved('00000000-0000-4000-8000-0000000001b1', '99102') \gset cur_
select is(:'cur_id'::text, :'tmpl_id', 'another session keeps its own current report');
execute get_saved('00000000-0000-4000-8000-0000000001b2', '99101') \gset cur_
select isnt(:'cur_id'::text, :'w1_id', 'another region keeps its own current report');

call cmp.p_set_current_report(p_id_session=>'99101',
    p_id_region=>'00000000-0000-4000-8000-0000000001b1',
    p_id_report=>'00000000-0000-4000-8000-0000000001e1');
execute get_saved('00000000-0000-4000-8000-0000000001b1', '99101') \gset cur_
select is(:'cur_id'::text, '00000000-0000-4000-8000-0000000001e1', 'the current report switches');
call cmp.p_set_current_report(p_id_session=>'99101',
    p_id_region=>'00000000-0000-4000-8000-0000000001b1', p_id_report=>:'w1_id');

-- bob naming alice's working copy does not get it
call cmp.p_set_current_report(p_id_session=>'99102',
    p_id_region=>'00000000-0000-4000-8000-0000000001b1', p_id_report=>:'w1_id');
execute get_saved('00000000-0000-4000-8000-0000000001b1', '99102') \gset cur_
select is(:'cur_id'::text, :'tmpl_id',
          'another session''s working copy is never returned as the current report');

-- ---------------------------------------------------------------------------
-- Conditions of a working copy.
call cmp.p_create_report_condition(:'w1_id', '00000000-0000-4000-8000-0000000001b1', 'SEARCH',
    null, 'CONTAINS', 'abc', null, null, null, null, null, 'Search', 'true');
select is((select count(*)::int from cmp.t_report_conditions
            where id_report = :'w1_id' and condition_type = 'SEARCH' and value1 = 'abc'
              and active and name = 'Search' and id_origin is null),
          1, 'p_create_report_condition adds the condition with a new id');
select throws_ok(
    format($$call cmp.p_create_report_condition(%L, '00000000-0000-4000-8000-0000000001b2',
             'SEARCH', null, 'CONTAINS', 'x', null, null, null, null, null, 'S', null)$$,
           :'w1_id'),
    '22023', null, 'a condition is added only to a report of the given region');

-- "U" with the template's uid, as the browser holds it before the first change
call cmp.p_update_report_condition(:'w1_id', '00000000-0000-4000-8000-0000000001f1', 'FILTER',
    'AMOUNT', 'MORE', '500', null, null, null, null, '1', 'Bigger', null);
select is((select value1 from cmp.t_report_conditions
            where id_report = :'w1_id' and id_origin = '00000000-0000-4000-8000-0000000001f1'),
          '500', 'an update by the template''s uid reaches the copied condition');
select is((select value1 from cmp.t_report_conditions
            where id = '00000000-0000-4000-8000-0000000001f1'),
          '100', 'the template''s own condition is unchanged');
select is((select value1 from cmp.t_report_conditions
            where id_report = :'w2_id' and id_origin = '00000000-0000-4000-8000-0000000001f1'),
          '100', 'other sessions'' copies are unchanged');

-- "U" by the copy's own id, NULLs included
select id as hl_id from cmp.t_report_conditions
 where id_report = :'w1_id' and id_origin = '00000000-0000-4000-8000-0000000001f2' \gset
call cmp.p_update_report_condition(:'w1_id', :'hl_id', 'HIGHLIGHT', 'ID', 'EQUAL', '8', null,
    'ROW', '#ff0000', null, '2', 'Row 8', 'false');
select is((select row(value1, highlight_type, bg_color, font_color, active)::text
             from cmp.t_report_conditions where id = :'hl_id'),
          row('8', 'ROW', '#ff0000', null::text, false)::text,
          'an update by the copy''s own id writes every value');

-- "D" of the report action: second argument = the working copy's id
call cmp.p_delete_report_condition('00000000-0000-4000-8000-0000000001b1', :'w1_id',
                                   '00000000-0000-4000-8000-0000000001f1');
select is((select count(*)::int from cmp.t_report_conditions
            where id_report = :'w1_id' and condition_type = 'FILTER'),
          0, 'deleting by the working copy''s id removes the copied condition');
select is((select count(*)::int from cmp.t_report_conditions
            where id_origin = '00000000-0000-4000-8000-0000000001f1' or
                  id = '00000000-0000-4000-8000-0000000001f1'),
          2, 'the template''s condition and bob''s copy of it stay');

-- "D" of the page action: second argument = the page's id
call cmp.p_delete_report_condition('00000000-0000-4000-8000-0000000001b1',
                                   '00000000-0000-4000-8000-0000000001a1', :'hl_id');
select is((select count(*)::int from cmp.t_report_conditions where id = :'hl_id'),
          0, 'deleting by the page''s id removes the working copy''s condition with that id');
call cmp.p_delete_report_condition('00000000-0000-4000-8000-0000000001b1',
                                   '00000000-0000-4000-8000-0000000001a1',
                                   '00000000-0000-4000-8000-0000000001f2');
select is((select count(*)::int from cmp.t_report_conditions
            where id = '00000000-0000-4000-8000-0000000001f2'
               or (id_report = :'w2_id' and id_origin = '00000000-0000-4000-8000-0000000001f2')),
          2, 'deleting by the page''s id never touches a template or other copies');
select lives_ok(
    format($$call cmp.p_delete_report_condition('00000000-0000-4000-8000-0000000001b2',
             '00000000-0000-4000-8000-0000000001a1', %L)$$, :'hl_id'),
    'deleting a condition that is no longer there is no error');

-- ---------------------------------------------------------------------------
-- Paging reset of a page (clear=RP) and of a region (REFRESH).
update cmp.t_saved_reports set pagination_row = 40 where id in (:'w1_id', :'w2_id');
update cmp.t_saved_reports r set pagination_row = null where r.id_session = 99101 and r.id_page = '00000000-0000-4000-8000-0000000001a1';
select is((select array_agg(pagination_row order by id_session) from cmp.t_saved_reports
            where id in (:'w1_id', :'w2_id')),
          array[null, 40], 'the page reset finds the session''s working copies by their page');

-- ---------------------------------------------------------------------------
-- Deleting saved reports and sessions.
execute create_copy('99101', '00000000-0000-4000-8000-0000000001b1', :'tmpl_id') \gset w3_
call cmp.p_delete_saved_report(:'w3_id');
select is((select count(*)::int from cmp.t_saved_reports where id = :'w3_id'),
          0, 'p_delete_saved_report removes the report');

delete from app.t_sessions where id = 99101;
select is((select count(*)::int from cmp.t_saved_reports where id_session = 99101),
          0, 'a session''s working copies are removed with the session');
select is((select count(*)::int from cmp.t_report_conditions where id_report = :'w1_id'),
          0, 'their conditions go with them');
select is((select count(*)::int from cmp.t_current_reports where id_session = 99101),
          0, 'and so does the session''s choice of current reports');
select is((select count(*)::int from cmp.t_saved_reports where id = :'w2_id'),
          1, 'other sessions keep their working copies');

call cmp.p_delete_saved_report('00000000-0000-4000-8000-0000000001e1');
select is((select count(*)::int from cmp.t_saved_reports
            where id in ('00000000-0000-4000-8000-0000000001e1', :'w2_id')),
          0, 'deleting a template removes the sessions'' working copies of it');

select * from finish();
rollback;
