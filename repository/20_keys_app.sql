-- Foreign keys of the app tables.
--
-- Everything a session owns goes with it: its values, its cached
-- authorization answers and its token row (the report and grid working copies
-- reference app.t_sessions from their own schemas the same way). Cached
-- answers also go with their scheme, and a page's authentications with the
-- page. A data source, authorization scheme or authentication entry that rows
-- still use cannot be deleted; a deleted login item leaves its
-- authentication without that item.
do $$
declare
    k record;
begin
    for k in
        select *
          from (values
            ('app.t_session_values'::regclass, 't_session_values_session_fk',
             'foreign key (id_session) references app.t_sessions (id) on delete cascade'),
            ('app.t_session_authz'::regclass, 't_session_authz_session_fk',
             'foreign key (id_session) references app.t_sessions (id) on delete cascade'),
            ('app.t_session_authz'::regclass, 't_session_authz_scheme_fk',
             'foreign key (id_authz) references app.t_authorization_schemes (id) on delete cascade'),
            ('app.t_oidc_sessions'::regclass, 't_oidc_sessions_session_fk',
             'foreign key (session_id) references app.t_sessions (id) on delete cascade'),
            ('app.t_authentications'::regclass, 't_authentications_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('app.t_authentications'::regclass, 't_authentications_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('app.t_authentications'::regclass, 't_authentications_list_fk',
             'foreign key (id_list) references app.t_auth_list (id)'),
            ('app.t_authentications'::regclass, 't_authentications_user_item_fk',
             'foreign key (ldap_user_item) references item.t_page_items (id) on delete set null'),
            ('app.t_authentications'::regclass, 't_authentications_pass_item_fk',
             'foreign key (ldap_pass_item) references item.t_page_items (id) on delete set null'),
            ('app.t_authorization_schemes'::regclass, 't_authorization_schemes_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('app.t_app_processing'::regclass, 't_app_processing_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('app.t_app_processing'::regclass, 't_app_processing_auth_fk',
             'foreign key (id_auth) references app.t_authorization_schemes (id)')
          ) as v(tab, name, def)
    loop
        if not exists (
            select 1 from pg_constraint c
             where c.conrelid = k.tab and c.conname = k.name
        ) then
            execute format('alter table %s add constraint %I %s deferrable initially immediate',
                           k.tab, k.name, k.def);
        end if;
    end loop;
end
$$;
