-- The page routines the runtime calls: which processes and REST calls a
-- process point and request select, and what clearing a page's region state
-- removes. Parameters are passed untyped, as the servers send them.
begin;
select plan(19);

insert into app.t_data_sources (id, source_name, database_type)
overriding system value
values (9001, 'h2_page_test', 'postgresql');

insert into page.t_pages (id, page_num, page_name, page_mode)
values ('7a1d0c3e-0000-4000-8000-000000000001', 9401, 'First', 'SIDEBAR'),
       ('7a1d0c3e-0000-4000-8000-000000000002', 9402, 'Second', 'SIDEBAR');

-- Processes: page 1 has two points with and without request names; page 2
-- has one that must never show up for page 1.
insert into page.t_page_processing (id, id_page, process_name, process_point, request_name, process_seq,
                                    process_code, input_parameters, output_parameters, accept_modal,
                                    success_message, error_message, condition_type, condition_first,
                                    condition_first_input, condition_second, condition_second_input,
                                    commit_tx, id_source, id_auth, modal_return_params)
values ('7a1d0c3e-0000-4000-8000-0000000000a1', '7a1d0c3e-0000-4000-8000-000000000001', 'show any', 'SHOW', null, 30,
        'a', null, null, null, null, null, null, null, null, null, null, null, 9001, null, null),
       ('7a1d0c3e-0000-4000-8000-0000000000a2', '7a1d0c3e-0000-4000-8000-000000000001', 'show save', 'SHOW', 'SAVE', 10,
        'b', null, null, null, null, null, null, null, null, null, null, null, 9001, null, null),
       ('7a1d0c3e-0000-4000-8000-0000000000a3', '7a1d0c3e-0000-4000-8000-000000000001', 'save', 'PROCESS', 'SAVE', 20,
        'begin :P1_ID := 1; end;', '{P1_NAME}', '{P1_ID}', true, 'Saved', 'Not saved', 'ITEM_IS_NOT_NULL',
        'P1_NAME', '{P1_NAME}', 'x', '{P1_X}', true, 9001, null, '{P1_ID,P1_NAME}'),
       ('7a1d0c3e-0000-4000-8000-0000000000a4', '7a1d0c3e-0000-4000-8000-000000000001', 'process any', 'PROCESS', null, 5,
        'd', null, null, null, null, null, null, null, null, null, null, null, 9001, null, null),
       ('7a1d0c3e-0000-4000-8000-0000000000a5', '7a1d0c3e-0000-4000-8000-000000000001', 'delete', 'PROCESS', 'DELETE', 1,
        'e', null, null, null, null, null, null, null, null, null, null, null, 9001, null, null),
       ('7a1d0c3e-0000-4000-8000-0000000000a6', '7a1d0c3e-0000-4000-8000-000000000002', 'other page', 'PROCESS', null, 1,
        'f', null, null, null, null, null, null, null, null, null, null, null, 9001, null, null);

prepare processes as
select p.id, p.process_name, p.process_code, p.input_parameters, p.output_parameters, p.accept_modal,
       p.success_message, p.error_message, p.condition_type, p.condition_first, p.condition_first_input,
       p.condition_second, p.condition_second_input, p.commit_tx, p.process_seq, p.id_source, p.id_auth,
       p.modal_return_params
  from page.get_processings($1,$2,$3) p;

select results_eq(
    $$select p.process_name from page.get_processings('7a1d0c3e-0000-4000-8000-000000000001', 'PROCESS', 'SAVE') p$$,
    $$values ('process any'::text), ('save')$$,
    'a request selects the processes of its name and those without one, of that point only, by sequence');

select results_eq(
    $$select p.process_name from page.get_processings('7a1d0c3e-0000-4000-8000-000000000001', 'PROCESS', null) p$$,
    $$values ('process any'::text)$$,
    'without a request only processes without a request name run');

select results_eq(
    $$select p.process_name from page.get_processings('7a1d0c3e-0000-4000-8000-000000000001', 'SHOW', 'SAVE') p$$,
    $$values ('show save'::text), ('show any')$$,
    'the point SHOW has its own processes, again in sequence order');

select is_empty(
    $$select p.process_name from page.get_processings('7a1d0c3e-0000-4000-8000-000000000001', 'AJAX', 'SAVE') p$$,
    'a point without processes selects none');

select results_eq(
    $$execute processes('7a1d0c3e-0000-4000-8000-000000000001', 'PROCESS', 'SAVE')$$,
    $$values ('7a1d0c3e-0000-4000-8000-0000000000a4'::uuid, 'process any'::text, 'd'::text, null::text[], null::text[],
              null::boolean, null::text, null::text, null::text, null::text, null::text[], null::text, null::text[],
              null::boolean, 5, 9001, null::bigint, null::text[]),
             ('7a1d0c3e-0000-4000-8000-0000000000a3', 'save', 'begin :P1_ID := 1; end;', '{P1_NAME}', '{P1_ID}',
              true, 'Saved', 'Not saved', 'ITEM_IS_NOT_NULL', 'P1_NAME', '{P1_NAME}', 'x', '{P1_X}',
              true, 20, 9001, null, '{P1_ID,P1_NAME}')$$,
    'the runtime statement reads every column of a process in its place');

-- REST calls follow the same selection.
insert into page.t_page_rest_calls (id, id_page, rest_name, process_point, request_name, rest_seq, url_address,
                                    http_method, http_headers, payload_type, resp_type, resp_source_input,
                                    resp_output, id_source)
values ('7a1d0c3e-0000-4000-8000-0000000000b1', '7a1d0c3e-0000-4000-8000-000000000001', 'second', 'PROCESS', null, 2,
        'https://example.test/b', 'GET', '[{"key":"Accept","type":"STATIC","value":"application/json"}]',
        'NONE', 'VALUES', null, null, 9001),
       ('7a1d0c3e-0000-4000-8000-0000000000b2', '7a1d0c3e-0000-4000-8000-000000000001', 'first', 'PROCESS', 'SAVE', 1,
        'https://example.test/a', 'POST', null, 'SQL', 'SQL', '[{"key":"b","type":"BODY","value":""}]',
        '{P1_ID}', 9001),
       ('7a1d0c3e-0000-4000-8000-0000000000b3', '7a1d0c3e-0000-4000-8000-000000000001', 'on show', 'SHOW', null, 0,
        'https://example.test/c', 'GET', null, 'NONE', 'NONE', null, null, 9001);

prepare rest_calls as
select id, id_source, rest_name, rest_seq, url_address, http_method, http_headers, query_params, payload_type,
       payload_params, payload_source, payload_source_input, resp_type, resp_params, resp_source, resp_source_input,
       resp_output, success_message, error_message, accept_modal, commit_tx, condition_type, condition_first,
       condition_first_input, condition_second, condition_second_input, id_auth, modal_return_params
  from page.get_rest_calls($1,$2,$3);

select results_eq(
    $$select rest_name, http_headers::text, resp_source_input::text, resp_output
        from page.get_rest_calls('7a1d0c3e-0000-4000-8000-000000000001', 'PROCESS', 'SAVE')$$,
    $$values ('first'::text, null::text, '[{"key":"b","type":"BODY","value":""}]'::text, '{P1_ID}'::text[]),
             ('second', '[{"key":"Accept","type":"STATIC","value":"application/json"}]', null, null)$$,
    'REST calls of a point and request come by sequence, their JSON lists as written');

select results_eq(
    $$select rest_name from page.get_rest_calls('7a1d0c3e-0000-4000-8000-000000000001', 'PROCESS', null)$$,
    $$values ('second'::text)$$,
    'without a request only REST calls without a request name are made');

select lives_ok(
    $$execute rest_calls('7a1d0c3e-0000-4000-8000-000000000001', 'SHOW', null)$$,
    'the runtime statement of the REST calls runs with untyped parameters');

-- Region state of two sessions on two pages. Region 1 (table) and 2
-- (report) and 4 (grid) are on page 1, region 3 (table) on page 2.
insert into app.t_sessions (id, cookie_value, user_name, auth_type)
overriding system value
values (9501, 'h2-cookie-1', 'nobody', 'CUSTOM'),
       (9502, 'h2-cookie-2', 'nobody', 'CUSTOM');

insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, id_source)
values ('7a1d0c3e-0000-4000-8000-0000000000c1', '7a1d0c3e-0000-4000-8000-000000000001', 'body', 1, 't1', 'TABLE', 9001),
       ('7a1d0c3e-0000-4000-8000-0000000000c2', '7a1d0c3e-0000-4000-8000-000000000001', 'body', 2, 'r1', 'REPORT', 9001),
       ('7a1d0c3e-0000-4000-8000-0000000000c3', '7a1d0c3e-0000-4000-8000-000000000002', 'body', 1, 't3', 'TABLE', 9001),
       ('7a1d0c3e-0000-4000-8000-0000000000c4', '7a1d0c3e-0000-4000-8000-000000000001', 'body', 3, 'g1', 'DATA_GRID', 9001);

insert into item.t_page_items (id, id_page, name, type, id_source)
values ('7a1d0c3e-0000-4000-8000-0000000000d1', '7a1d0c3e-0000-4000-8000-000000000001', 'P1_NAME', 'TEXT', 9001);

insert into app.t_session_values (id_session, item_name, item_value, id_item)
values (9501, null, '"sort"=>"NAME:asc", "pagination"=>"20"', '7a1d0c3e-0000-4000-8000-0000000000c1'),
       (9501, null, '"pagination"=>"10"', '7a1d0c3e-0000-4000-8000-0000000000c3'),
       (9501, 'P1_NAME', 'Smith', '7a1d0c3e-0000-4000-8000-0000000000d1'),
       (9501, 'APP_USER', 'nobody', null),
       (9502, null, '"pagination"=>"30"', '7a1d0c3e-0000-4000-8000-0000000000c1');

-- The report's default template, each session's working copy of it and its
-- choice of report; the grid's primary report, session 1's working copy and
-- its choice.
insert into cmp.t_saved_reports (id, id_region, id_page, id_session, id_base, report_name, is_private, is_default)
values ('7a1d0c3e-0000-4000-8000-0000000000e1', '7a1d0c3e-0000-4000-8000-0000000000c2',
        '7a1d0c3e-0000-4000-8000-000000000001', null, null, 'Default', false, true),
       ('7a1d0c3e-0000-4000-8000-0000000000e2', '7a1d0c3e-0000-4000-8000-0000000000c2',
        '7a1d0c3e-0000-4000-8000-000000000001', 9501, '7a1d0c3e-0000-4000-8000-0000000000e1', 'Default', true, false),
       ('7a1d0c3e-0000-4000-8000-0000000000e3', '7a1d0c3e-0000-4000-8000-0000000000c2',
        '7a1d0c3e-0000-4000-8000-000000000001', 9502, '7a1d0c3e-0000-4000-8000-0000000000e1', 'Default', true, false);
insert into cmp.t_current_reports (id_session, id_region, id_report)
values (9501, '7a1d0c3e-0000-4000-8000-0000000000c2', '7a1d0c3e-0000-4000-8000-0000000000e1'),
       (9502, '7a1d0c3e-0000-4000-8000-0000000000c2', '7a1d0c3e-0000-4000-8000-0000000000e1');

insert into dg.t_dg_reports (id, id_page, id_region, name, report_type, id_base, id_session)
values ('7a1d0c3e-0000-4000-8000-0000000000f1', '7a1d0c3e-0000-4000-8000-000000000001',
        '7a1d0c3e-0000-4000-8000-0000000000c4', 'Primary', 'PRIMARY', null, null),
       ('7a1d0c3e-0000-4000-8000-0000000000f2', '7a1d0c3e-0000-4000-8000-000000000001',
        '7a1d0c3e-0000-4000-8000-0000000000c4', 'Primary', 'PRIVATE', '7a1d0c3e-0000-4000-8000-0000000000f1', 9501);
insert into dg.t_current_reports (id_session, id_region, id_report)
values (9501, '7a1d0c3e-0000-4000-8000-0000000000c4', '7a1d0c3e-0000-4000-8000-0000000000f2');

call page.p_clear_regions(p_id_page => '7a1d0c3e-0000-4000-8000-000000000001', p_id_session => '9501');

select is_empty(
    $$select 1 from app.t_session_values
       where id_session = 9501 and id_item = '7a1d0c3e-0000-4000-8000-0000000000c1'$$,
    'the session''s table state of a region of the page is gone');

select isnt_empty(
    $$select 1 from app.t_session_values
       where id_session = 9501 and id_item = '7a1d0c3e-0000-4000-8000-0000000000c3'$$,
    'the session''s table state on another page stays');

select isnt_empty(
    $$select 1 from app.t_session_values
       where id_session = 9502 and id_item = '7a1d0c3e-0000-4000-8000-0000000000c1'$$,
    'another session''s table state of the same region stays');

select set_eq(
    $$select item_name, item_value from app.t_session_values where id_session = 9501 and item_name is not null$$,
    $$values ('P1_NAME'::text, 'Smith'::text), ('APP_USER', 'nobody')$$,
    'the session''s item values, of this page or any, stay');

select set_eq(
    $$select id from cmp.t_saved_reports$$,
    $$values ('7a1d0c3e-0000-4000-8000-0000000000e1'::uuid), ('7a1d0c3e-0000-4000-8000-0000000000e3')$$,
    'the session''s report working copy is gone; the template and other sessions'' copies stay');

select set_eq(
    $$select id_session from cmp.t_current_reports$$,
    $$values (9502::bigint)$$,
    'the session''s choice of report for the page''s region is gone, another session''s stays');

select set_eq(
    $$select id from dg.t_dg_reports$$,
    $$values ('7a1d0c3e-0000-4000-8000-0000000000f1'::uuid)$$,
    'the session''s grid working copy is gone; the primary report stays');

select is_empty(
    $$select 1 from dg.t_current_reports where id_session = 9501$$,
    'the session''s choice of grid report is gone');

-- The other session and page are untouched by a second clear of page 2 for
-- session 2, which holds nothing there.
call page.p_clear_regions(p_id_page => '7a1d0c3e-0000-4000-8000-000000000002', p_id_session => '9502');

select results_eq(
    $$select count(*)::integer from app.t_session_values where id_item = '7a1d0c3e-0000-4000-8000-0000000000c3'$$,
    $$values (1)$$,
    'clearing a page for a session without state there removes nothing of others');

select isnt_empty(
    $$select 1 from cmp.t_saved_reports where id_session = 9502$$,
    'clearing another page leaves the session''s working copies of this page');

select lives_ok(
    $$call page.p_clear_regions(p_id_page => '7a1d0c3e-0000-4000-8000-000000000099', p_id_session => '9501')$$,
    'clearing a page that does not exist is no error');

select * from finish();
rollback;
