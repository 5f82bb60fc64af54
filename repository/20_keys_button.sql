-- Foreign keys of the buttons.
-- A button goes with its page, its region and the item it stands next to.
-- All are deferrable, so the builder's page save can check them at commit.
do $$
declare
    k record;
begin
    for k in
        select *
          from (values
            ('button.t_buttons'::regclass, 't_buttons_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('button.t_buttons'::regclass, 't_buttons_region_fk',
             'foreign key (id_region) references region.t_regions (id) on delete cascade'),
            ('button.t_buttons'::regclass, 't_buttons_item_fk',
             'foreign key (id_item) references item.t_page_items (id) on delete cascade'),
            ('button.t_buttons'::regclass, 't_buttons_list_fk',
             'foreign key (id_list) references list.t_lists (id)'),
            ('button.t_buttons'::regclass, 't_buttons_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('button.t_buttons'::regclass, 't_buttons_auth_fk',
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
