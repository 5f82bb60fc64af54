-- The demo's login page (page 101): a public page with one form region
-- holding the user name, the password and the login button. Submitting it
-- runs the page's custom authentication against demo_users in the data
-- source (account "demo", password "demo").

insert into page.t_pages (id, page_num, page_name, is_public, page_protection, page_mode, created_by)
values ('dede0101-0000-4000-8000-000000000000', 101, 'Sign in', true, false, 'NORMAL', 'DEMO')
on conflict do nothing;

-- The title names the application as its setting APP_NAME does
-- (10_demo_app.sql). It is written out: a substitution string names a
-- session value, and no session value holds the application's name.
insert into region.t_regions (id, id_page, position, seq, static_id, title, comp_type, col_span,
                              show_header, start_new_row, id_source, created_by)
values ('dede0101-0001-4000-8000-000000000001', 'dede0101-0000-4000-8000-000000000000',
        'body', 10, 'login', 'Sign in to Demo', 'FORM', 0, true, false, 1, 'DEMO')
on conflict do nothing;
-- A demo loaded before carries the title that showed as "Sign in to ".
update region.t_regions set title = 'Sign in to Demo'
 where id = 'dede0101-0001-4000-8000-000000000001' and title = 'Sign in to &APP_NAME.';

insert into item.t_page_items (id, id_page, id_region, name, type, label, placeholder, required,
                               col_span, start_new_row, seq, id_source, created_by)
values ('dede0101-0002-4000-8000-000000000001', 'dede0101-0000-4000-8000-000000000000',
        'dede0101-0001-4000-8000-000000000001', 'P101_USERNAME', 'TEXT', 'User name', 'demo',
        true, 12, false, 10, 1, 'DEMO'),
       ('dede0101-0002-4000-8000-000000000002', 'dede0101-0000-4000-8000-000000000000',
        'dede0101-0001-4000-8000-000000000001', 'P101_PASSWORD', 'PASSWORD', 'Password', null,
        true, 12, true, 20, 1, 'DEMO')
on conflict do nothing;

-- The login button: a submit among the form's items; its request is LOGIN.
insert into button.t_buttons (id, id_page, id_region, location, static_id, alias, button_action,
                              start_new_row, col_span, sequence, id_source, created_by)
values ('dede0101-0003-4000-8000-000000000001', 'dede0101-0000-4000-8000-000000000000',
        'dede0101-0001-4000-8000-000000000001', 'FORM', 'LOGIN', 'Sign in', 'SUBMIT',
        true, 12, 30, 1, 'DEMO')
on conflict do nothing;

-- The custom login: true when the data source knows the user and the password
-- matches its bcrypt hash. The first input names the user of the new session.
insert into app.t_authentications (id, id_page, auth_seq, auth_name, auth_type, auth_code,
                                   auth_code_input, id_source, id_list, error_message, created_by)
values ('dede0101-0005-4000-8000-000000000001', 'dede0101-0000-4000-8000-000000000000', 10,
        'Demo login', 'CUSTOM',
        'exists (select 1 from demo_users u where u.user_name = lower($1) and u.password_hash = crypt($2, u.password_hash))',
        '{P101_USERNAME,P101_PASSWORD}', 1, 1, 'Invalid user name or password.', 'DEMO')
on conflict do nothing;
