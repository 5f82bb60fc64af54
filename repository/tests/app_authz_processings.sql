-- Cached authorization answers (app.p_set_session_auth), the runtime's read
-- of application processes (app.get_processings), the seeded settings keys
-- and the builder's export list (app.v_export_components). Arguments are
-- written as untyped literals or untyped prepared-statement parameters, as
-- the servers send them.
begin;
select plan(15);

insert into app.t_data_sources (id, source_name, database_type)
values (92001, 'h1_authz_ds', 'postgresql');
insert into app.t_authorization_schemes (id, name, id_source)
values (92001, 'h1 scheme', 92001),
       (92002, 'h1 other scheme', 92001);
insert into app.t_sessions (id, cookie_value, user_name, auth_type)
values (92001, 'h1-authz-1', 'alice', 'CUSTOM');

-- The runtime's load of a session's cached answers.
prepare load_answers as
    select concat(a.id_authz, a.cmp_type, a.cmp_id) cache_key, a.result
      from app.t_session_authz a where a.id_session = $1;

-- Cached answers ------------------------------------------------------------------

call app.p_set_session_auth(p_id_session => '92001', p_id_authz => '92001', p_result => 'true',
                            p_cmp_type => 'g', p_cmp_id => '0');
call app.p_set_session_auth(p_id_session => '92001', p_id_authz => '92001', p_result => 'false',
                            p_cmp_type => 'BUTTON', p_cmp_id => '00000000-0000-4000-8000-000000092001');
call app.p_set_session_auth(p_id_session => '92001', p_id_authz => '92002', p_result => 'true',
                            p_cmp_type => null, p_cmp_id => null);
select set_eq('execute load_answers(92001)',
              $$values ('92001g0', true),
                       ('92001BUTTON00000000-0000-4000-8000-000000092001', false),
                       ('92002', true)$$,
              'the next load returns each stored answer under its key');

-- The same keys again, with the opposite answers.
call app.p_set_session_auth(p_id_session => '92001', p_id_authz => '92001', p_result => 'false',
                            p_cmp_type => 'g', p_cmp_id => '0');
call app.p_set_session_auth(p_id_session => '92001', p_id_authz => '92002', p_result => 'false',
                            p_cmp_type => null, p_cmp_id => null);
select bag_eq('execute load_answers(92001)',
              $$values ('92001g0', false),
                       ('92001BUTTON00000000-0000-4000-8000-000000092001', false),
                       ('92002', false)$$,
              'storing under an existing key replaces its answer and keeps one row, also with NULL kind and id');

call app.p_set_session_auth(p_id_session => '92001', p_id_authz => '92001', p_result => 'true',
                            p_cmp_type => 'REGION', p_cmp_id => '00000000-0000-4000-8000-000000092001');
select is((select count(*)::int from app.t_session_authz where id_session = 92001), 4,
          'the same id under another component kind is a key of its own');

select lives_ok(
    $$call app.p_set_session_auth(p_id_session => '-92001', p_id_authz => '92001', p_result => 'true',
                                  p_cmp_type => 'g', p_cmp_id => '0');$$,
    'storing an answer for a session that does not exist is no error');
select is_empty('select 1 from app.t_session_authz where id_session = -92001',
                'and stores nothing');

-- Application processes -------------------------------------------------------------

insert into app.t_app_processing (id, process_name, process_seq, request_name, process_type,
                                  commit_tx, process_code, input_parameters, output_parameters,
                                  error_message, condition_type, condition_first,
                                  condition_first_input, condition_second,
                                  condition_second_input, id_source, id_auth)
values ('00000000-0000-4000-8000-0000000e2001', 'show any 20', 20, null, 'SHOW', false,
        'select 1', '{P1_A}', '{P1_B}', 'failed', 'ITEM_IS_NOT_NULL', 'P1_A', '{P1_A}',
        'x', '{P1_C,P1_D}', 92001, 92001),
       ('00000000-0000-4000-8000-0000000e2002', 'show save 10', 10, 'SAVE', 'SHOW', true,
        null, null, null, null, null, null, null, null, null, 92001, null),
       ('00000000-0000-4000-8000-0000000e2003', 'show delete 5', 5, 'DELETE', 'SHOW', false,
        null, null, null, null, null, null, null, null, null, 92001, null),
       ('00000000-0000-4000-8000-0000000e2004', 'process any 1', 1, null, 'PROCESS', false,
        null, null, null, null, null, null, null, null, null, 92001, null),
       ('00000000-0000-4000-8000-0000000e2005', 'show any 30', 30, null, 'SHOW', false,
        null, null, null, null, null, null, null, null, null, 92001, null);

prepare get_processings as
    select p.id, p.process_name, p.process_code, p.input_parameters, p.output_parameters,
           p.error_message, p.condition_type, p.condition_first, p.condition_first_input,
           p.condition_second, p.condition_second_input, p.commit_tx, p.process_seq,
           p.id_source, p.id_auth
      from app.get_processings($1,$2) p;
prepare process_names as select p.process_name from app.get_processings($1,$2) p;

select results_eq($$execute process_names('SHOW', null)$$,
                  $$values ('show any 20'), ('show any 30')$$,
                  'without a request only the processes without a request name run, by sequence');
select results_eq($$execute process_names('SHOW', 'SAVE')$$,
                  $$values ('show save 10'), ('show any 20'), ('show any 30')$$,
                  'a request adds its own processes, all in sequence order');
select results_eq($$execute process_names('PROCESS', 'SAVE')$$,
                  $$values ('process any 1')$$,
                  'only processes of the asked point run');
select is_empty($$execute process_names('AJAX', 'SAVE')$$,
                'a point without processes gives none');

select results_eq(
    $$execute get_processings('SHOW', null)$$,
    $$values ('00000000-0000-4000-8000-0000000e2001'::text, 'show any 20'::text, 'select 1'::text,
              '{P1_A}'::text[], '{P1_B}'::text[], 'failed'::text, 'ITEM_IS_NOT_NULL'::text,
              'P1_A'::text, '{P1_A}'::text[], 'x'::text, '{P1_C,P1_D}'::text[], false, 20,
              92001, 92001::bigint),
             ('00000000-0000-4000-8000-0000000e2005', 'show any 30', null,
              null, null, null, null, null, null, null, null, false, 30, 92001, null)$$,
    'the runtime''s select reads every column of a process, the id as text');

-- Settings ----------------------------------------------------------------------------

select set_eq(
    $$select key from app.t_settings$$,
    $$values ('LOGIN_PAGE'), ('HOME_PAGE'), ('APP_NAME'), ('CSS_FILES'), ('JS_FILES'),
             ('NAVIGATION_BAR'), ('NAVIGATION_MENU'), ('PREVENT_MSESSIONS'), ('REPORT_SERVER'),
             ('BUILDER_NAME')$$,
    'every settings key the servers read exists (the builder never adds keys)');
select is((select value from app.t_settings where key = 'BUILDER_NAME'), 'dOrvBuilder',
          'the builder''s name has its default');

-- Export list -------------------------------------------------------------------------

insert into page.t_folders (id, id_parent, folder_name) values (92010, -1, 'H1 folder');
insert into page.t_pages (id, page_num, page_name, page_mode, created_by, last_updated_by, last_updated_on)
values ('00000000-0000-4000-8000-000000092010', 92010, 'Export page', 'NORMAL', 'h1', 'h1b',
        current_timestamp);
insert into page.t_folder_pages (id_page, id_folder) values ('00000000-0000-4000-8000-000000092010', 92010);
insert into list.t_lists (id, name, list_type, id_source, created_by)
values (92011, 'h1 list', 'STATIC', 92001, 'h1');
insert into list.t_list_items (id, id_list, name, id_source, created_by)
values (92012, 92011, 'h1 entry', 92001, 'h1');
insert into item.t_global_items (id, item_name, created_by)
values ('00000000-0000-4000-8000-000000092014', 'H1_APP_ITEM', 'h1');
insert into app.t_auth_list (id, auth_name, auth_type, created_by, created_on)
values (92013, 'h1 ldap', 'LDAP', 'h1', current_timestamp);

prepare export_component as
    SELECT id, type, name, author, folder, to_char(date,'dd.mm.yyyy hh24:mi:ss') date, subtype from app.v_export_components c
    WHERE id = $1 AND type=$2;

select set_eq(
    $$select type, id, name, author, folder, subtype from app.v_export_components
       where id in ('92010', '92011', '92012', '92013', '92001',
                    '00000000-0000-4000-8000-000000092014', '00000000-0000-4000-8000-0000000e2002')$$,
    $$values ('PAGE', '92010', 'Export page', 'h1b', 'H1 folder', 'NORMAL'),
             ('LIST', '92011', 'h1 list', 'h1', null, 'STATIC'),
             ('LIST_ITEM', '92012', 'h1 entry', 'h1', null, null),
             ('APP_ITEM', '00000000-0000-4000-8000-000000092014', 'H1_APP_ITEM', 'h1', null, null),
             ('APP_PROCESS', '00000000-0000-4000-8000-0000000e2002', 'show save 10', null, null, 'SHOW'),
             ('DATA_SOURCE', '92001', 'h1_authz_ds', null, null, 'POSTGRESQL'),
             ('AUTHORIZATION', '92001', 'h1 scheme', null, null, null),
             ('AUTHENTICATION', '92013', 'h1 ldap', 'h1', null, 'LDAP')$$,
    'the export list names every kind of component with its id, last author, folder and subtype');
select is_empty(
    $$select type, id from app.v_export_components
       where id !~ '^[a-f0-9-]+$' or date is null or subtype !~ '^[A-Z0-9_]+$'$$,
    'every component has a file-name id, a change time and an upper-case subtype or none');
select results_eq($$execute export_component('92010', 'PAGE')$$,
                  $$select '92010'::text, 'PAGE'::text, 'Export page'::text, 'h1b'::text,
                           'H1 folder'::text, to_char(current_timestamp, 'dd.mm.yyyy hh24:mi:ss'),
                           'NORMAL'::text$$,
                  'the builder''s lookup by id and type finds the page');

select * from finish();
rollback;
