-- The pages both show-page tests serve, on the data source ${SOURCE}:
-- 1 login and 2 home (public); 10 public; 11 not public; 12 public and
-- protected; 13 with the hidden item P13_A; 14 with a table region and a
-- SHOW branch to an outside address (so that it is never rendered); 15 with
-- a SHOW process that writes its input into the data source's table t and
-- answers "hello " and that value into the hidden item P15_OUT.
insert into page.t_pages (id, page_num, page_name, page_mode, is_public, page_protection) values
  ('00000000-0000-4000-8000-000000000001', 1, 'Login', 'NORMAL', true, false),
  ('00000000-0000-4000-8000-000000000002', 2, 'Home', 'NORMAL', true, false),
  ('00000000-0000-4000-8000-000000000010', 10, 'Public', 'NORMAL', true, false),
  ('00000000-0000-4000-8000-000000000011', 11, 'Private', 'NORMAL', false, false),
  ('00000000-0000-4000-8000-000000000012', 12, 'Protected', 'NORMAL', true, true),
  ('00000000-0000-4000-8000-000000000013', 13, 'Items', 'NORMAL', true, false),
  ('00000000-0000-4000-8000-000000000014', 14, 'Branching', 'NORMAL', true, false),
  ('00000000-0000-4000-8000-000000000015', 15, 'Processing', 'NORMAL', true, false);
insert into item.t_page_items (id, id_page, id_region, name, type, col_span, protected, seq, id_source)
values ('20000000-0000-4000-8000-000000000013', '00000000-0000-4000-8000-000000000013', null, 'P13_A',
        'HIDDEN', null, false, 1, ${SOURCE}),
       ('20000000-0000-4000-8000-000000000015', '00000000-0000-4000-8000-000000000015', null, 'P15_OUT',
        'HIDDEN', null, false, 1, ${SOURCE});

insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source)
values ('10000000-0000-4000-8000-000000000014', '00000000-0000-4000-8000-000000000014', 'body', 1, 't', 'TABLE',
        12, false, false, ${SOURCE});
insert into page.t_page_branches (id_page, branch_point, branch_seq, branch_type, branch_action, id_source)
values ('00000000-0000-4000-8000-000000000014', 'SHOW', 1, 'REDIRECT_URL',
        'https://example.com/x?q=1\u0026r=2', ${SOURCE});

insert into page.t_page_processing (id_page, process_name, process_point, process_seq, process_code,
                                    input_parameters, output_parameters, id_source)
values ('00000000-0000-4000-8000-000000000015', 'greet', 'SHOW', 1,
        'with i as (insert into t values ($1) returning v) select ''hello '' || v from i',
        '{APP_USER}', '{P15_OUT}', ${SOURCE});

update app.t_settings set value = '1' where key = 'LOGIN_PAGE';
update app.t_settings set value = '2' where key = 'HOME_PAGE';
