-- Foreign keys of the navigation lists.
-- Entries go with their list and with their parent entry.
-- All are deferrable, so the builder's page save can check them at commit.
do $$
declare
    k record;
begin
    for k in
        select *
          from (values
            ('list.t_lists'::regclass, 't_lists_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('list.t_list_items'::regclass, 't_list_items_list_fk',
             'foreign key (id_list) references list.t_lists (id) on delete cascade'),
            ('list.t_list_items'::regclass, 't_list_items_parent_fk',
             'foreign key (id_parent) references list.t_list_items (id) on delete cascade'),
            ('list.t_list_items'::regclass, 't_list_items_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('list.t_list_items'::regclass, 't_list_items_auth_fk',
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
