-- Foreign keys of the data grid tables. Grid rows go with their region and
-- page; reports with their region, working copies with their session; report
-- settings, filters and highlights with their report and with the grid column
-- they name; the current-report rows with their session, region or report.
-- All are deferrable, so that the builder's page save can write rows in any
-- order inside one transaction.
do $$
declare
    k record;
begin
    for k in
        select *
          from (values
            ('dg.t_data_grids'::regclass, 't_data_grids_region_fk',
             'foreign key (id) references region.t_regions (id) on delete cascade'),
            ('dg.t_data_grids'::regclass, 't_data_grids_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('dg.t_dg_columns'::regclass, 't_dg_columns_region_fk',
             'foreign key (id_region) references region.t_regions (id) on delete cascade'),
            ('dg.t_dg_columns'::regclass, 't_dg_columns_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('dg.t_dg_processing'::regclass, 't_dg_processing_region_fk',
             'foreign key (id_region) references region.t_regions (id) on delete cascade'),
            ('dg.t_dg_processing'::regclass, 't_dg_processing_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('dg.t_dg_reports'::regclass, 't_dg_reports_region_fk',
             'foreign key (id_region) references region.t_regions (id) on delete cascade'),
            ('dg.t_dg_reports'::regclass, 't_dg_reports_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('dg.t_dg_reports'::regclass, 't_dg_reports_session_fk',
             'foreign key (id_session) references app.t_sessions (id) on delete cascade'),
            -- saving a working copy of a private report deletes that report
            -- first and then makes the copy permanent: the copy must survive
            ('dg.t_dg_reports'::regclass, 't_dg_reports_base_fk',
             'foreign key (id_base) references dg.t_dg_reports (id) on delete set null'),
            ('dg.t_dg_report_columns'::regclass, 't_dg_report_columns_report_fk',
             'foreign key (id_report) references dg.t_dg_reports (id) on delete cascade'),
            ('dg.t_dg_report_columns'::regclass, 't_dg_report_columns_column_fk',
             'foreign key (id_column) references dg.t_dg_columns (id) on delete cascade'),
            ('dg.t_dg_report_filters'::regclass, 't_dg_report_filters_report_fk',
             'foreign key (id_report) references dg.t_dg_reports (id) on delete cascade'),
            ('dg.t_dg_report_filters'::regclass, 't_dg_report_filters_column_fk',
             'foreign key (id_column) references dg.t_dg_columns (id) on delete cascade'),
            ('dg.t_dg_report_highlights'::regclass, 't_dg_report_highlights_report_fk',
             'foreign key (id_report) references dg.t_dg_reports (id) on delete cascade'),
            ('dg.t_dg_report_highlights'::regclass, 't_dg_report_highlights_column_fk',
             'foreign key (id_column) references dg.t_dg_columns (id) on delete cascade'),
            ('dg.t_dg_report_highlights'::regclass, 't_dg_report_highlights_cond_column_fk',
             'foreign key (cond_id_column) references dg.t_dg_columns (id) on delete cascade'),
            ('dg.t_current_reports'::regclass, 't_current_reports_session_fk',
             'foreign key (id_session) references app.t_sessions (id) on delete cascade'),
            ('dg.t_current_reports'::regclass, 't_current_reports_region_fk',
             'foreign key (id_region) references region.t_regions (id) on delete cascade'),
            ('dg.t_current_reports'::regclass, 't_current_reports_report_fk',
             'foreign key (id_report) references dg.t_dg_reports (id) on delete cascade'),
            -- authorization schemes of the edit operations, columns and processes
            ('dg.t_data_grids'::regclass, 't_data_grids_insert_auth_fk',
             'foreign key (insert_auth) references app.t_authorization_schemes (id)'),
            ('dg.t_data_grids'::regclass, 't_data_grids_update_auth_fk',
             'foreign key (update_auth) references app.t_authorization_schemes (id)'),
            ('dg.t_data_grids'::regclass, 't_data_grids_delete_auth_fk',
             'foreign key (delete_auth) references app.t_authorization_schemes (id)'),
            ('dg.t_dg_columns'::regclass, 't_dg_columns_auth_fk',
             'foreign key (id_auth) references app.t_authorization_schemes (id)'),
            ('dg.t_dg_processing'::regclass, 't_dg_processing_auth_fk',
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
