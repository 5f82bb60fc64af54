-- The session cookie never rests among the session values: the save leaves
-- it out and drops a row an older runtime stored, and the repository step
-- removes such rows of every session, as often as it runs.
begin;
select plan(4);

select app.f_create_session('nobody', 'CUSTOM') as cookie \gset
select id as sid from app.t_sessions where cookie_value = app.f_cookie_hash(:'cookie') \gset
select app.f_create_session('alice', 'CUSTOM') as other_cookie \gset
select id as other_sid from app.t_sessions where cookie_value = app.f_cookie_hash(:'other_cookie') \gset

call app.p_set_session_items(hstore(array['SESSION', :'cookie', 'P1_NAME', 'Ann']), :'sid');
select results_eq(format('select item_name, item_value from app.t_session_values where id_session = %s', :'sid'),
                  $$values ('P1_NAME', 'Ann')$$,
                  'a save stores the values but not the cookie');

insert into app.t_session_values (id_session, item_name, item_value) values (:sid, 'SESSION', :'cookie');
call app.p_set_session_items(hstore(array['SESSION', :'cookie', 'P1_NAME', 'Ann']), :'sid');
select is_empty(format('select 1 from app.t_session_values where id_session = %s and item_name = %L', :'sid', 'SESSION'),
                'a save drops the cookie an older runtime stored');

insert into app.t_session_values (id_session, item_name, item_value)
values (:sid, 'SESSION', :'cookie'), (:other_sid, 'SESSION', :'other_cookie'), (:other_sid, 'P1_NAME', 'Bob');
\ir ../70_forget_session_cookies.sql
\ir ../70_forget_session_cookies.sql
select is_empty($$select 1 from app.t_session_values where item_name = 'SESSION'$$,
                'the repository step removes every stored cookie, run once or twice');
select bag_eq(format('select item_name, item_value from app.t_session_values where id_session in (%s, %s)',
                     :'sid', :'other_sid'),
              $$values ('P1_NAME', 'Ann'), ('P1_NAME', 'Bob')$$,
              'and leaves the other values');

select * from finish();
rollback;
