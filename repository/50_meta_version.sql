-- The version of the application's metadata: one counter that every
-- statement changing a table of components, lists, schemes, settings or
-- processes moves forward, in the transaction that makes the change. A
-- reader that sees version N sees exactly the metadata of version N, which
-- is what lets muro keep the page metadata it has read until the version
-- moves. Session state (sessions, their values and authorization answers,
-- tokens, current and saved reports, the debug log) and the builder's own
-- tables (users, locks, folders, dictionary) carry no trigger.
--
-- Concurrent writers of metadata wait for each other on the counter's row
-- until they commit.

create table if not exists app.t_meta_version (
    id boolean primary key default true check (id),
    version bigint not null default 0
);

insert into app.t_meta_version (id) values (true) on conflict (id) do nothing;

-- Definer's rights: the developers' scripts (dorv_script) change component
-- tables without being allowed to write this one.
create or replace function app.f_bump_meta_version()
returns trigger
language plpgsql
security definer
set search_path = pg_catalog
as $$
begin
    update app.t_meta_version set version = version + 1;
    return null;
end
$$;

revoke all on function app.f_bump_meta_version() from public;

do $$
declare
    t text;
begin
    foreach t in array array[
        'app.t_app_processing', 'app.t_auth_list', 'app.t_authentications', 'app.t_authorization_schemes',
        'app.t_data_sources', 'app.t_settings',
        'button.t_buttons',
        'cmp.t_calendars', 'cmp.t_cards', 'cmp.t_chart_series', 'cmp.t_charts', 'cmp.t_chat', 'cmp.t_report',
        'cmp.t_report_columns', 'cmp.t_table_columns', 'cmp.t_tables', 'cmp.t_tiles', 'cmp.t_trees',
        'cmp.t_wizard',
        'da.t_actions', 'da.t_events',
        'dg.t_data_grids', 'dg.t_dg_columns', 'dg.t_dg_processing',
        'dict.t_event_types', 'dict.t_region_types',
        'item.t_global_items', 'item.t_page_items',
        'list.t_list_items', 'list.t_lists',
        'page.t_page_branches', 'page.t_page_downloads', 'page.t_page_groups', 'page.t_page_processing',
        'page.t_page_rest_calls', 'page.t_page_validations', 'page.t_pages',
        'region.t_regions',
        'ver.dorv_release']
    loop
        execute format('create or replace trigger t_meta_version_tg after insert or update or delete on %s '
                       'for each statement execute function app.f_bump_meta_version()', t);
        execute format('create or replace trigger t_meta_version_truncate_tg after truncate on %s '
                       'for each statement execute function app.f_bump_meta_version()', t);
    end loop;
end
$$;
