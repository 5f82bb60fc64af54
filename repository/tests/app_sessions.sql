-- Sessions and session values: creation, the check with its time-outs,
-- saving and loading values, page-state clearing, deletion and expiry.
-- Arguments are written as untyped literals or untyped prepared-statement
-- parameters, as the servers send them; the statements are the servers'.
begin;
select plan(33);

-- Pages 91003 and 91004 with their items; P91_SHARED exists on both.
insert into app.t_data_sources (id, source_name, database_type)
values (91001, 'h1_sessions_ds', 'postgresql');
insert into page.t_pages (id, page_num, page_name, page_mode)
values ('00000000-0000-4000-8000-000000091003', 91003, 'Sessions 3', 'NORMAL'),
       ('00000000-0000-4000-8000-000000091004', 91004, 'Sessions 4', 'NORMAL');
insert into item.t_page_items (id, id_page, name, id_source)
values ('00000000-0000-4000-8000-0000000a1003', '00000000-0000-4000-8000-000000091003', 'P91003_A', 91001),
       ('00000000-0000-4000-8000-0000000b1004', '00000000-0000-4000-8000-000000091004', 'P91004_B', 91001),
       ('00000000-0000-4000-8000-0000000c1003', '00000000-0000-4000-8000-000000091003', 'P91_SHARED', 91001),
       ('00000000-0000-4000-8000-0000000c1004', '00000000-0000-4000-8000-000000091004', 'P91_SHARED', 91001);
insert into region.t_regions (id, id_page, comp_type, static_id, id_source, generic_columns)
values ('00000000-0000-4000-8000-0000000d1003', '00000000-0000-4000-8000-000000091003',
        'TABLE', 'orders', 91001, false);
insert into app.t_app_users (user_name, user_role) values ('H1_DEV', 'DEVELOPER');

-- The servers' calls and statements.
prepare create_runtime as select app.f_create_session($1, $2);
prepare create_builder as select app.f_create_session($1, $2, true);
prepare check_runtime as select app.check_session($1);
prepare check_builder as SELECT app.check_session($1,true);
prepare get_session as
    select id, idle_timeout_on, life_timeout_on, user_name, salt, auth_type
      from app.t_sessions where cookie_value = app.f_cookie_hash($1);
prepare get_builder_session as SELECT id, idle_timeout_on, life_timeout_on, user_name, salt, auth_type
  		FROM app.t_sessions where cookie_value = app.f_cookie_hash($1);
prepare get_user_id as
    SELECT u.id_user FROM app.t_app_users u, app.t_sessions s
     WHERE s.user_name = u.user_name AND s.cookie_value = app.f_cookie_hash($1);
prepare load_values as
    select item_name, item_value from app.t_session_values
     where id_session = $1 and item_name is not null;
-- The page-state clearing, wrapped so that its returned names come sorted.
prepare clear_page_state as
    with cleared as (
        delete from app.t_session_values v
         using app.t_sessions s, item.t_page_items i
         where s.cookie_value = app.f_cookie_hash($2)
           and v.id_session = s.id
           and v.id_item = i.id
           and i.id_page = utils.f_page_id($1)
        returning v.item_name
    )
    select item_name from cleared order by item_name;

-- Cookies of one runtime, one builder and three more runtime sessions.
execute create_runtime('nobody', 'CUSTOM') \gset rt_
execute create_builder('H1_DEV', 'CUSTOM') \gset bd_
execute create_runtime('alice', 'OIDC') \gset idle_
execute create_runtime('bob', 'CUSTOM') \gset life_
execute create_runtime('carol', 'CUSTOM') \gset other_
select id as rt_id from app.t_sessions where cookie_value = app.f_cookie_hash(:'rt_f_create_session') \gset
select id as idle_id from app.t_sessions where cookie_value = app.f_cookie_hash(:'idle_f_create_session') \gset
select id as life_id from app.t_sessions where cookie_value = app.f_cookie_hash(:'life_f_create_session') \gset
select id as other_id from app.t_sessions where cookie_value = app.f_cookie_hash(:'other_f_create_session') \gset

-- Creation ------------------------------------------------------------------

select ok(:'rt_f_create_session' ~ '^[0-9a-f]{64}$',
          'a cookie is 64 hex characters (256 random bits)');

select results_eq(
    format('execute get_session(%L)', :'rt_f_create_session'),
    $$select id, idle_timeout_on, life_timeout_on, user_name, salt, auth_type
        from app.t_sessions where id = $$ || :'rt_id',
    'the runtime''s session read finds the session by its cookie');

select results_eq(
    $$select user_name, auth_type, is_dev, octet_length(salt)
        from app.t_sessions where id = $$ || :'rt_id',
    $$values ('nobody'::text, 'CUSTOM'::text, false, 32)$$,
    'a runtime session: user, authentication type, no builder flag, a 32-byte salt');

select is((select count(*)::int from app.t_sessions s
            where s::text like '%' || :'rt_f_create_session' || '%'),
          0, 'the cookie itself is stored in no column');

select ok((select s.idle_timeout_on between (now() at time zone 'UTC') + interval '59 minutes'
                                        and (now() at time zone 'UTC') + interval '61 minutes'
              and s.life_timeout_on between (now() at time zone 'UTC') + interval '11 hours 59 minutes'
                                        and (now() at time zone 'UTC') + interval '12 hours 1 minute'
             from app.t_sessions s where s.id = :'rt_id'),
          'a new session is idle-limited to an hour and life-limited to twelve hours, in UTC');

select results_eq(
    format('execute get_builder_session(%L)', :'bd_f_create_session'),
    $$select id, idle_timeout_on, life_timeout_on, user_name, salt, auth_type
        from app.t_sessions where is_dev and user_name = 'H1_DEV'$$,
    'the builder''s session read finds the builder session by its cookie');

select is((select is_dev from app.t_sessions where user_name = 'H1_DEV'), true,
          'the extra argument true makes a builder session');

select is((select count(distinct salt)::int from app.t_sessions
            where id in (:rt_id, :idle_id, :life_id, :other_id)),
          4, 'every session gets its own salt');

select results_eq(format('execute get_user_id(%L)', :'bd_f_create_session'),
                  $$select id_user from app.t_app_users where user_name = 'H1_DEV'$$,
                  'the builder''s user lookup by cookie finds the session''s user');

-- The check -------------------------------------------------------------------

update app.t_sessions set idle_timeout_on = (now() at time zone 'UTC') - interval '1 second'
 where id = :idle_id;
update app.t_sessions set life_timeout_on = (now() at time zone 'UTC') - interval '1 second'
 where id = :life_id;

create temp table check_cases (label text, cookie text, builder boolean, expected boolean);
insert into check_cases values
    ('runtime session, runtime check', :'rt_f_create_session', false, true),
    ('runtime session, builder check', :'rt_f_create_session', true, false),
    ('builder session, builder check', :'bd_f_create_session', true, true),
    ('builder session, runtime check', :'bd_f_create_session', false, false),
    ('idle time-out passed', :'idle_f_create_session', false, false),
    ('life time-out passed, idle not', :'life_f_create_session', false, false),
    ('a cookie never issued', encode(gen_random_bytes(32), 'hex'), false, false),
    ('the stored digest offered as cookie', app.f_cookie_hash(:'rt_f_create_session'), false, false),
    ('no cookie', null, false, false);

select is_empty(
    $$select label from check_cases
       where app.check_session(cookie, builder) is distinct from expected$$,
    'the check accepts exactly the live sessions of its own kind');

select results_eq(format('execute check_runtime(%L)', :'rt_f_create_session'),
                  $$values (true)$$, 'the runtime''s check call resolves and accepts');
select results_eq(format('execute check_builder(%L)', :'bd_f_create_session'),
                  $$values (true)$$, 'the builder''s check call resolves and accepts');

update app.t_sessions set idle_timeout_on = (now() at time zone 'UTC') + interval '1 minute'
 where id = :rt_id;
execute check_runtime(:'rt_f_create_session');
select ok((select idle_timeout_on > (now() at time zone 'UTC') + interval '59 minutes'
             from app.t_sessions where id = :rt_id),
          'a successful check moves the idle time-out an hour ahead');

update app.t_sessions set idle_timeout_on = (now() at time zone 'UTC') + interval '1 minute',
                          life_timeout_on = (now() at time zone 'UTC') + interval '10 minutes'
 where id = :other_id;
execute check_runtime(:'other_f_create_session');
select ok((select idle_timeout_on = life_timeout_on from app.t_sessions where id = :other_id),
          'the idle time-out is never moved past the life time-out');

select ok((select idle_timeout_on < (now() at time zone 'UTC') from app.t_sessions where id = :idle_id),
          'a refused check leaves the idle time-out where it was');

-- Saving and loading values ------------------------------------------------------

-- A table-state row of the session, which the saves must keep.
insert into app.t_session_values (id_session, item_name, item_value, id_item)
values (:rt_id, null, '"pagination"=>"20", "sort"=>"ID:asc"', '00000000-0000-4000-8000-0000000d1003');

call app.p_set_session_items('"P91003_A"=>"a", "P91004_B"=>"b", "P91_SHARED"=>"s", "FREE"=>"x", "EMPTY"=>""', :'rt_id');
select set_eq(format('execute load_values(%L)', :'rt_id'),
              $$values ('P91003_A', 'a'), ('P91004_B', 'b'), ('P91_SHARED', 's'), ('FREE', 'x'), ('EMPTY', '')$$,
              'the next load returns exactly the saved values');

call app.p_set_session_items('"P91003_A"=>"a2", "P91_SHARED"=>"s", "FREE"=>"x", "NEW"=>"n", "NOTHING"=>NULL', :'rt_id');
select set_eq(format('execute load_values(%L)', :'rt_id'),
              $$values ('P91003_A', 'a2'), ('P91_SHARED', 's'), ('FREE', 'x'), ('NEW', 'n'), ('NOTHING', null)$$,
              'a later save replaces the values: changed, kept, dropped and added names');

select results_eq(
    $$select item_value, id_item from app.t_session_values
       where id_session = $$ || :'rt_id' || $$ and item_name is null$$,
    $$values ('"pagination"=>"20", "sort"=>"ID:asc"'::text, '00000000-0000-4000-8000-0000000d1003'::uuid)$$,
    'the saves keep the table-state row');

select bag_eq(
    $$select item_name, id_item from app.t_session_values
       where id_session = $$ || :'rt_id' || $$ and item_name is not null$$,
    $$values ('P91003_A', '00000000-0000-4000-8000-0000000a1003'::uuid),
             ('P91_SHARED', '00000000-0000-4000-8000-0000000c1003'::uuid),
             ('P91_SHARED', '00000000-0000-4000-8000-0000000c1004'::uuid),
             ('FREE', null), ('NEW', null), ('NOTHING', null)$$,
    'one row per value, linked to its page item; a name of two items has a row for each');

call app.p_set_session_items('"P91003_A"=>"a", "P91004_B"=>"b", "P91_SHARED"=>"s", "FREE"=>"x"', :'rt_id');
select results_eq(format('execute clear_page_state(%L, %L)', '91004', :'rt_f_create_session'),
              $$values ('P91004_B'), ('P91_SHARED')$$,
              'clearing a page returns its items'' values, also a name that another page shares');

call app.p_set_session_items('"P91003_A"=>"a", "FREE"=>"x"', :'rt_id');
select bag_eq(format('execute load_values(%L)', :'rt_id'),
              $$values ('P91003_A', 'a'), ('FREE', 'x')$$,
              'after clearing and saving without the returned names only the other values remain');

select is_empty(format('execute clear_page_state(%L, %L)', '91099', :'rt_f_create_session'),
                'clearing a page number without a page clears nothing');

select lives_ok(
    $$call app.p_set_session_items('"A"=>"1"', '-91001')$$,
    'saving values of a session that does not exist is no error');
select is_empty($$select 1 from app.t_session_values where id_session = -91001$$,
                'and stores nothing');

-- A request's own changes: set and cleared names over what is stored.
call app.p_set_session_items('"P91003_A"=>"a", "P91004_B"=>"b", "FREE"=>"x"', :'rt_id');
call app.p_write_session_items(:'rt_id', '"P91004_B"=>"b2", "NEW"=>"n"', '{FREE}');
select set_eq(format('execute load_values(%L)', :'rt_id'),
              $$values ('P91003_A', 'a'), ('P91004_B', 'b2'), ('NEW', 'n')$$,
              'a write sets and clears its own names and leaves the others as they are');

-- Deleting a component takes the values kept under it.
delete from item.t_page_items where id = '00000000-0000-4000-8000-0000000b1004';
select bag_eq(
    $$select item_name, id_item from app.t_session_values
       where id_session = $$ || :'rt_id' || $$ and item_name is not null$$,
    $$values ('P91003_A', '00000000-0000-4000-8000-0000000a1003'::uuid), ('NEW', null)$$,
    'a deleted item''s values go with it, the other values stay');
delete from region.t_regions where id = '00000000-0000-4000-8000-0000000d1003';
select is_empty(
    $$select 1 from app.t_session_values where id_item = '00000000-0000-4000-8000-0000000d1003'$$,
    'a deleted region''s table state goes with it');

-- Deleting and expiring ------------------------------------------------------------

insert into app.t_authorization_schemes (id, name, id_source) values (91001, 'h1 scheme', 91001);
call app.p_set_session_auth(p_id_session => :'other_id', p_id_authz => '91001', p_result => 'true',
                            p_cmp_type => 'g', p_cmp_id => '0');
call app.p_set_session_items('"X"=>"1"', :'other_id');
insert into app.t_oidc_sessions (session_id, provider) values (:other_id, 'idp');

call app.p_delete_session(:'other_id');
select is_empty(format('execute get_session(%L)', :'other_f_create_session'),
                'a deleted session is gone');
select results_eq(format('execute check_runtime(%L)', :'other_f_create_session'),
                  $$values (false)$$, 'and its cookie is refused');
select is((select count(*)::int from app.t_session_values where id_session = :other_id)
        + (select count(*)::int from app.t_session_authz where id_session = :other_id)
        + (select count(*)::int from app.t_oidc_sessions where session_id = :other_id),
          0, 'its values, cached answers and token row went with it');

call app.p_set_session_items('"Y"=>"1"', :'idle_id');
insert into app.t_oidc_sessions (session_id, provider) values (:life_id, 'idp');
update app.t_sessions set idle_timeout_on = (now() at time zone 'UTC') - interval '1 second'
 where id = :idle_id;
call app.job_delete_sessions();

select set_eq(
    $$select id from app.t_sessions where id in ($$ || :'rt_id' || ',' || :'idle_id' || ',' || :'life_id' || ')',
    $$values ($$ || :'rt_id' || $$::bigint)$$,
    'the expiry job removes sessions past either time-out and keeps live ones');
select is((select count(*)::int from app.t_session_values where id_session = :idle_id)
        + (select count(*)::int from app.t_oidc_sessions where session_id = :life_id),
          0, 'expired sessions take their values and token rows along');
select ok(exists (select 1 from app.t_sessions where is_dev and user_name = 'H1_DEV'),
          'a live builder session survives the job');

select * from finish();
rollback;
