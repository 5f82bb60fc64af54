-- The demo's second page (page 2): not public, so anonymous visitors are
-- sent to the login page and come back here after signing in.

insert into page.t_pages (id, page_num, page_name, is_public, page_protection, page_mode, created_by)
values ('dede0002-0000-4000-8000-000000000000', 2, 'Second page', false, false, 'SIDEBAR', 'DEMO')
on conflict do nothing;

insert into region.t_regions (id, id_page, position, seq, static_id, title, comp_type, col_span,
                              show_header, start_new_row, id_source, id_list,
                              source_text, source_type, generic_columns, created_by)
values ('dede0002-0001-4000-8000-000000000001', 'dede0002-0000-4000-8000-000000000000',
        'top', 10, 'second_breadcrumb', null, 'BREADCRUMBS', 12, false, false, 1, 2,
        null, null, false, 'DEMO'),
       ('dede0002-0001-4000-8000-000000000002', 'dede0002-0000-4000-8000-000000000000',
        'body', 10, 'signed_in', 'Signed in', 'HTML_TEXT', 12, true, false, 1, null,
        'You are signed in as &APP_USER.. Only signed-in users see this page.',
        'TEXT', false, 'DEMO')
on conflict do nothing;
