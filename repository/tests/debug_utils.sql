-- The debug log (debug.view_id_seq, debug.write), the page helpers of utils
-- and the release number. Arguments are written as untyped literals or
-- untyped prepared-statement parameters, as the servers send them.
begin;
select plan(9);

insert into page.t_pages (id, page_num, page_name, page_mode)
values ('00000000-0000-4000-8000-000000093012', 93012, 'Utils', 'NORMAL');

-- Debug log ---------------------------------------------------------------------

select nextval('debug.view_id_seq') as first_view \gset
select nextval('debug.view_id_seq') as second_view \gset
select ok(:first_view >= 1 and :second_view <> :first_view,
          'view ids start at 1 or above (0 means "not drawn yet") and never repeat');

call debug.write(:'first_view', '2024-03-01T10:00:00.25+01:00', '> Branches', '0.125', '93012',
                 '4711');
call debug.write(:'first_view', '2024-03-01T10:00:01+01:00', 'Done', '0.75', null, null);

select results_eq(
    $$select logged_at, message, elapsed_seconds, page_num, id_session from debug.t_log
       where view_id = $$ || :'first_view' || $$ order by id$$,
    $$values ('2024-03-01 09:00:00.25+00'::timestamptz, '> Branches'::text, 0.125::float8, 93012,
              4711::bigint),
             ('2024-03-01 09:00:01+00', 'Done', 0.75, null, null)$$,
    'each call stores one row of the request''s view id, keeping the instant of its time');

select throws_ok($$call debug.write(1, now(), 'x', 0, null, 'a-cookie-value')$$, '22P02', null,
                 'a session reference that is not an id (a cookie, say) is refused, not stored');

-- Page helpers --------------------------------------------------------------------

prepare page_id as select utils.f_page_id($1);
prepare page_num as select utils.f_page_num($1);

select results_eq($$execute page_id('93012')$$,
                  $$values ('00000000-0000-4000-8000-000000093012'::uuid)$$,
                  'f_page_id finds the page by a page number sent as text');
select results_eq($$execute page_id('93099')$$, $$values (null::uuid)$$,
                  'f_page_id of a number without a page is NULL');
select results_eq($$execute page_num('00000000-0000-4000-8000-000000093012')$$,
                  $$values (93012)$$,
                  'f_page_num gives the number of a page id sent as text');

-- Release number --------------------------------------------------------------------

select results_eq($$select count(*)::int from ver.dorv_release$$, $$values (1)$$,
                  'the release table has exactly one row');
select ok((select version_number ~ '^[0-9.]+$' from ver.dorv_release),
          'the release number consists of digits and points, as the script headers need');
select throws_ok($$insert into ver.dorv_release (version_number) values ('2.0')$$, '23505', null,
                 'a second release row is refused');

select * from finish();
rollback;
