-- Foreign keys of the region table.
-- A region goes with its page and with its parent region. The list of a
-- list region cannot be deleted while the region uses it.
-- All are deferrable, so the builder's page save can check them at commit.
do $$
declare
    k record;
begin
    for k in
        select *
          from (values
            ('region.t_regions'::regclass, 't_regions_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('region.t_regions'::regclass, 't_regions_parent_fk',
             'foreign key (id_parent) references region.t_regions (id) on delete cascade'),
            ('region.t_regions'::regclass, 't_regions_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('region.t_regions'::regclass, 't_regions_auth_fk',
             'foreign key (id_auth) references app.t_authorization_schemes (id)'),
            ('region.t_regions'::regclass, 't_regions_list_fk',
             'foreign key (id_list) references list.t_lists (id)')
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
