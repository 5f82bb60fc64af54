-- The application settings keys. The builder only changes values, never adds
-- or removes keys, so every key the servers read is seeded here; an empty
-- value counts as absent for the runtime. Values set by a developer survive
-- a reload.
insert into app.t_settings (key, value)
values ('LOGIN_PAGE', null),
       ('HOME_PAGE', null),
       ('APP_NAME', null),
       ('CSS_FILES', null),
       ('JS_FILES', null),
       ('NAVIGATION_BAR', null),
       ('NAVIGATION_MENU', null),
       ('PREVENT_MSESSIONS', null),
       ('REPORT_SERVER', null),
       ('BUILDER_NAME', 'dOrvBuilder')
on conflict (key) do nothing;
