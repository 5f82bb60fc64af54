-- Table region state per session: cmp.p_set_table_sort and
-- cmp.p_set_table_pagination each change their own key of the one state row
-- (app.t_session_values, no item name, id_item = region) and keep the other.
-- Arguments are written as untyped literals, as the servers send them.
begin;
select plan(11);

insert into app.t_data_sources (id, source_name, database_type)
values (99001, 'h3_table_state_ds', 'postgresql');
insert into page.t_pages (id, page_num, page_name, page_mode)
values ('00000000-0000-4000-8000-0000000000a1', 99001, 'Table state', 'NORMAL');
insert into region.t_regions (id, id_page, comp_type, static_id, id_source, generic_columns)
values ('00000000-0000-4000-8000-0000000000c1', '00000000-0000-4000-8000-0000000000a1',
        'TABLE', 'orders', 99001, false),
       ('00000000-0000-4000-8000-0000000000c2', '00000000-0000-4000-8000-0000000000a1',
        'TABLE', 'lines', 99001, false);
insert into app.t_sessions (id, cookie_value, user_name, auth_type)
values (99001, 'h3-table-state-1', 'alice', 'CUSTOM'),
       (99002, 'h3-table-state-2', 'bob', 'CUSTOM');

-- The state of (session, region) as hstore, for comparing keys.
create function pg_temp.state(p_session bigint, p_region uuid) returns hstore
language sql as $$
    select v.item_value::hstore from app.t_session_values v
     where v.id_session = p_session and v.id_item = p_region and v.item_name is null
$$;

-- Sort first, then paging (the TABLE_ACTION call texts).
call cmp.p_set_table_sort(p_id_region => '00000000-0000-4000-8000-0000000000c1',
                          p_id_session => '99001', p_column => nullif('ID', ''),
                          p_order => nullif('desc', ''));
call cmp.p_set_table_pagination(p_id_region => '00000000-0000-4000-8000-0000000000c1',
                                p_id_session => '99001', p_value => '20');
select is(pg_temp.state(99001, '00000000-0000-4000-8000-0000000000c1'),
          hstore(array['sort', 'pagination'], array['ID:desc', '20']),
          'paging after a sort keeps the sort');

-- Paging first, then sort, on another region.
call cmp.p_set_table_pagination(p_id_region => '00000000-0000-4000-8000-0000000000c2',
                                p_id_session => '99001', p_value => '10');
call cmp.p_set_table_sort(p_id_region => '00000000-0000-4000-8000-0000000000c2',
                          p_id_session => '99001', p_column => nullif('NAME', ''),
                          p_order => nullif('', ''));
select is(pg_temp.state(99001, '00000000-0000-4000-8000-0000000000c2'),
          hstore(array['sort', 'pagination'], array['NAME:', '10']),
          'a sort after paging keeps the offset; an empty order is stored empty');

-- REFRESH writes the literal 0 into the call text: it must resolve and reset.
select lives_ok(
    $$call cmp.p_set_table_pagination(p_id_region => '00000000-0000-4000-8000-0000000000c1',
                                      p_id_session => '99001', p_value => 0)$$,
    'the REFRESH call with a literal 0 resolves');
select is(pg_temp.state(99001, '00000000-0000-4000-8000-0000000000c1'),
          hstore(array['sort', 'pagination'], array['ID:desc', '0']),
          'REFRESH resets the offset and keeps the sort');

select is((select count(*)::int from app.t_session_values v
            where v.id_session = 99001 and v.id_item = '00000000-0000-4000-8000-0000000000c1'),
          1, 'repeated calls keep one state row per session and region');

-- An empty column clears the sort; the offset stays.
call cmp.p_set_table_sort(p_id_region => '00000000-0000-4000-8000-0000000000c2',
                          p_id_session => '99001', p_column => nullif('', ''),
                          p_order => nullif('', ''));
select is(pg_temp.state(99001, '00000000-0000-4000-8000-0000000000c2') -> 'sort', null,
          'a sort without column clears the stored sort');
select is(pg_temp.state(99001, '00000000-0000-4000-8000-0000000000c2') -> 'pagination', '10',
          'clearing the sort keeps the offset');

select throws_ok(
    $$call cmp.p_set_table_pagination(p_id_region => '00000000-0000-4000-8000-0000000000c1',
                                      p_id_session => '99001', p_value => 'next')$$,
    '22P02', null, 'an offset that is not an integer text fails the call');

-- Another session's state is its own row.
call cmp.p_set_table_pagination(p_id_region => '00000000-0000-4000-8000-0000000000c1',
                                p_id_session => '99002', p_value => '30');
select is(pg_temp.state(99002, '00000000-0000-4000-8000-0000000000c1'),
          hstore('pagination', '30'),
          'another session starts its own state');

-- The show-page reset of the page's tables (clear=RP) works on these rows.
update app.t_session_values v set item_value = item_value::hstore||hstore('pagination','0')
  from region.t_regions r
 where r.id = v.id_item and r.comp_type = 'TABLE' and v.id_session = 99001
   and r.id_page = '00000000-0000-4000-8000-0000000000a1';
select is(pg_temp.state(99001, '00000000-0000-4000-8000-0000000000c2'),
          hstore(array['sort', 'pagination'], array[null, '0']),
          'the page-state reset sets the offset of every table of the page');
select is(pg_temp.state(99002, '00000000-0000-4000-8000-0000000000c1') -> 'pagination', '30',
          'the page-state reset leaves other sessions alone');

select * from finish();
rollback;
