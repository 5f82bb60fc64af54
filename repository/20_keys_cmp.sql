-- Foreign keys of the region component tables and the interactive report.
-- Component rows go with their region and page; saved reports go with their
-- region, working copies with their session (and with the template they were
-- copied from), conditions with their report, and the current-report rows
-- with their session, region or report; columns, series and the public-template
-- right keep their authorization scheme. All are deferrable, so that the
-- builder's page save can write rows in any order inside one transaction.
do $$
declare
    k record;
begin
    for k in
        select *
          from (values
            ('cmp.t_tables'::regclass, 't_tables_region_fk',
             'foreign key (id) references region.t_regions (id) on delete cascade'),
            ('cmp.t_tables'::regclass, 't_tables_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_table_columns'::regclass, 't_table_columns_region_fk',
             'foreign key (id_region) references region.t_regions (id) on delete cascade'),
            ('cmp.t_table_columns'::regclass, 't_table_columns_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_charts'::regclass, 't_charts_region_fk',
             'foreign key (id) references region.t_regions (id) on delete cascade'),
            ('cmp.t_charts'::regclass, 't_charts_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_chart_series'::regclass, 't_chart_series_region_fk',
             'foreign key (id_region) references region.t_regions (id) on delete cascade'),
            ('cmp.t_chart_series'::regclass, 't_chart_series_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_calendars'::regclass, 't_calendars_region_fk',
             'foreign key (id) references region.t_regions (id) on delete cascade'),
            ('cmp.t_calendars'::regclass, 't_calendars_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_cards'::regclass, 't_cards_region_fk',
             'foreign key (id) references region.t_regions (id) on delete cascade'),
            ('cmp.t_cards'::regclass, 't_cards_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_chat'::regclass, 't_chat_region_fk',
             'foreign key (id) references region.t_regions (id) on delete cascade'),
            ('cmp.t_chat'::regclass, 't_chat_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_tiles'::regclass, 't_tiles_region_fk',
             'foreign key (id) references region.t_regions (id) on delete cascade'),
            ('cmp.t_tiles'::regclass, 't_tiles_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_trees'::regclass, 't_trees_region_fk',
             'foreign key (id) references region.t_regions (id) on delete cascade'),
            ('cmp.t_trees'::regclass, 't_trees_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_wizard'::regclass, 't_wizard_region_fk',
             'foreign key (id) references region.t_regions (id) on delete cascade'),
            ('cmp.t_wizard'::regclass, 't_wizard_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_report'::regclass, 't_report_region_fk',
             'foreign key (id) references region.t_regions (id) on delete cascade'),
            ('cmp.t_report'::regclass, 't_report_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_report_columns'::regclass, 't_report_columns_region_fk',
             'foreign key (id_region) references region.t_regions (id) on delete cascade'),
            ('cmp.t_report_columns'::regclass, 't_report_columns_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_saved_reports'::regclass, 't_saved_reports_region_fk',
             'foreign key (id_region) references region.t_regions (id) on delete cascade'),
            ('cmp.t_saved_reports'::regclass, 't_saved_reports_page_fk',
             'foreign key (id_page) references page.t_pages (id) on delete cascade'),
            ('cmp.t_saved_reports'::regclass, 't_saved_reports_session_fk',
             'foreign key (id_session) references app.t_sessions (id) on delete cascade'),
            -- a deleted template takes the sessions' working copies of it along
            ('cmp.t_saved_reports'::regclass, 't_saved_reports_base_fk',
             'foreign key (id_base) references cmp.t_saved_reports (id) on delete cascade'),
            ('cmp.t_report_conditions'::regclass, 't_report_conditions_report_fk',
             'foreign key (id_report) references cmp.t_saved_reports (id) on delete cascade'),
            ('cmp.t_current_reports'::regclass, 't_current_reports_session_fk',
             'foreign key (id_session) references app.t_sessions (id) on delete cascade'),
            ('cmp.t_current_reports'::regclass, 't_current_reports_region_fk',
             'foreign key (id_region) references region.t_regions (id) on delete cascade'),
            ('cmp.t_current_reports'::regclass, 't_current_reports_report_fk',
             'foreign key (id_report) references cmp.t_saved_reports (id) on delete cascade'),
            -- authorization schemes of columns, series and public templates
            ('cmp.t_table_columns'::regclass, 't_table_columns_auth_fk',
             'foreign key (id_auth) references app.t_authorization_schemes (id)'),
            ('cmp.t_chart_series'::regclass, 't_chart_series_auth_fk',
             'foreign key (id_auth) references app.t_authorization_schemes (id)'),
            ('cmp.t_report'::regclass, 't_report_save_public_auth_fk',
             'foreign key (save_public_auth) references app.t_authorization_schemes (id)'),
            ('cmp.t_report_columns'::regclass, 't_report_columns_auth_fk',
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
