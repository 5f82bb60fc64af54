-- Foreign keys of the page tables.
-- Components of a page go with the page. Data sources and authorization
-- schemes still in use cannot be deleted: a component pointing at a missing
-- scheme or data source would break every request of its page.
-- All are deferrable, so the builder's page save can check them at commit.
do $$
declare
    k record;
begin
    for k in
        select *
          from (values
            ('page.t_pages'::regclass, 't_pages_group_fk',
             'foreign key (id_group) references page.t_page_groups (id) on delete set null'),
            ('page.t_pages'::regclass, 't_pages_auth_fk',
             'foreign key (id_auth) references app.t_authorization_schemes (id)'),
            ('page.t_page_downloads'::regclass, 't_page_downloads_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('page.t_page_downloads'::regclass, 't_page_downloads_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('page.t_page_branches'::regclass, 't_page_branches_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('page.t_page_branches'::regclass, 't_page_branches_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('page.t_page_branches'::regclass, 't_page_branches_auth_fk',
             'foreign key (id_auth) references app.t_authorization_schemes (id)'),
            ('page.t_page_validations'::regclass, 't_page_validations_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('page.t_page_validations'::regclass, 't_page_validations_region_fk',
             'foreign key (id_region) references region.t_regions (id) on delete cascade'),
            ('page.t_page_validations'::regclass, 't_page_validations_item_fk',
             'foreign key (associated_item) references item.t_page_items (id) on delete set null'),
            ('page.t_page_validations'::regclass, 't_page_validations_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('page.t_page_validations'::regclass, 't_page_validations_auth_fk',
             'foreign key (id_auth) references app.t_authorization_schemes (id)'),
            ('page.t_page_processing'::regclass, 't_page_processing_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('page.t_page_processing'::regclass, 't_page_processing_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('page.t_page_processing'::regclass, 't_page_processing_auth_fk',
             'foreign key (id_auth) references app.t_authorization_schemes (id)'),
            ('page.t_page_rest_calls'::regclass, 't_page_rest_calls_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('page.t_page_rest_calls'::regclass, 't_page_rest_calls_source_fk',
             'foreign key (id_source) references app.t_data_sources (id)'),
            ('page.t_page_rest_calls'::regclass, 't_page_rest_calls_auth_fk',
             'foreign key (id_auth) references app.t_authorization_schemes (id)'),
            ('page.t_page_locks'::regclass, 't_page_locks_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('page.t_folder_pages'::regclass, 't_folder_pages_page_fk',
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
