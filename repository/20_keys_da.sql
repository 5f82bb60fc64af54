-- Foreign keys of the dynamic actions.
-- Events go with their page, actions with their event and page.
-- All are deferrable, so the builder's page save can check them at commit.
do $$
declare
    k record;
begin
    for k in
        select *
          from (values
            ('da.t_events'::regclass, 't_events_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('da.t_events'::regclass, 't_events_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('da.t_events'::regclass, 't_events_auth_fk',
             'foreign key (id_auth) references app.t_authorization_schemes (id)'),
            ('da.t_actions'::regclass, 't_actions_event_fk',
             'foreign key (id_event) references da.t_events (id) on delete cascade'),
            ('da.t_actions'::regclass, 't_actions_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade')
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
