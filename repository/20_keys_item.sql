-- Foreign keys of the page items.
-- An item goes with its page and with its region.
-- All are deferrable, so the builder's page save can check them at commit.
do $$
declare
    k record;
begin
    for k in
        select *
          from (values
            ('item.t_page_items'::regclass, 't_page_items_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('item.t_page_items'::regclass, 't_page_items_region_fk',
             'foreign key (id_region) references region.t_regions (id) on delete cascade'),
            ('item.t_page_items'::regclass, 't_page_items_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('item.t_page_items'::regclass, 't_page_items_auth_fk',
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
