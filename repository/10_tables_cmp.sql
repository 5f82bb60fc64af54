-- Tables of the region components: table, chart, calendar, cards, chat, tiles,
-- tree and wizard regions, and the interactive report with its saved reports.
--
-- A region kind's settings row shares the region's id (id = region.t_regions.id).
-- Every component table carries id_page, the page column by which the builder
-- reads and writes a page's components; the runtime reads the page through the
-- region. Columns the runtime reads as non-null are NOT NULL here, with a
-- default where the builder may leave the property empty.

-- Settings of a TABLE region. Read by the table renderer with its region row.
create table if not exists cmp.t_tables (
    id uuid not null,
    id_page uuid,
    enable_pagination boolean not null default true,
    enable_heading boolean not null default true,
    no_data_message text,
    -- page size; NULL shows every record
    row_limit integer,
    -- 'STANDART' or 'COLVAL'; anything else fails the render
    appearance text default 'STANDART',
    stripes boolean not null default false,
    hover boolean not null default false,
    cell_padding boolean not null default false,
    row_border boolean not null default false,
    head_wrap boolean not null default false,
    cell_wrap boolean not null default false,
    constraint t_tables_pk primary key (id)
);

-- Columns of a TABLE region; read through cmp.v_table_columns.
create table if not exists cmp.t_table_columns (
    id uuid not null default gen_random_uuid(),
    id_region uuid not null,
    id_page uuid,
    column_display_seq integer,
    column_alias text,
    column_heading text,
    -- "HIDDEN", "CHECKBOX", "LINK"; anything else is a plain column
    column_type text,
    column_link text,
    column_icon text,
    -- 1-based position of the column in the query (used with generic columns)
    query_column_id integer not null,
    sortable boolean not null default false,
    align text not null default 'left',
    format_mask text,
    column_width text,
    -- template of the cell's text (#COLUMN# tokens)
    column_formating text,
    -- page item bound to a CHECKBOX column
    associated_item text,
    link_class text,
    link_target text,
    link_title text,
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    id_auth bigint,
    constraint t_table_columns_pk primary key (id)
);
create index if not exists t_table_columns_region_ix on cmp.t_table_columns (id_region);

-- Settings of a CHART region.
create table if not exists cmp.t_charts (
    id uuid not null,
    id_page uuid,
    -- "DONUT" draws a pie; NULL fails the render
    chart_type text,
    -- name of the category (label) column of the query
    category_column text,
    -- the chart is drawn only when the region is refreshed
    dynamic_load boolean not null default false,
    width integer,
    height integer,
    constraint t_charts_pk primary key (id)
);

-- Series of a CHART region, in seq order; a pie uses the first one's column.
create table if not exists cmp.t_chart_series (
    id_series uuid not null default gen_random_uuid(),
    id_region uuid not null,
    id_page uuid,
    seq integer,
    name text not null,
    -- name of the query column holding the series' values (must be numeric)
    value_column text not null,
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    id_auth bigint,
    constraint t_chart_series_pk primary key (id_series)
);
create index if not exists t_chart_series_region_ix on cmp.t_chart_series (id_region, seq);

-- Settings of a CALENDAR region, with the event columns of its query
-- (read through cmp.v_calendar_cols).
create table if not exists cmp.t_calendars (
    id uuid not null,
    id_page uuid,
    height integer,
    -- view names offered by the calendar, joined with "," for the browser
    views text[],
    show_time boolean not null default false,
    drag_drop boolean not null default false,
    show_tooltip boolean not null default false,
    show_weekend boolean not null default false,
    -- query columns: event title, start, end (optional), link template, style class
    display_column text not null,
    start_column text not null,
    end_column text,
    view_link text,
    css_column text,
    constraint t_calendars_pk primary key (id)
);

-- Settings of a CARDS region (the cards come from the region's list).
create table if not exists cmp.t_cards (
    id uuid not null,
    id_page uuid,
    theme text not null,
    columns text not null,
    constraint t_cards_pk primary key (id)
);

-- Settings of a CHAT region.
create table if not exists cmp.t_chat (
    id uuid not null,
    id_page uuid,
    height text,
    max_height text,
    scroll_bottom boolean,
    constraint t_chat_pk primary key (id)
);

-- Settings of a TILES region: display settings and the query columns shown.
create table if not exists cmp.t_tiles (
    id uuid not null,
    id_page uuid,
    theme text not null,
    columns text not null,
    view text not null,
    align text not null,
    icon_contrast boolean not null default false,
    title_column text,
    text_column text,
    desc_column text,
    icon_column text,
    color_column text,
    constraint t_tiles_pk primary key (id)
);

-- Settings of a TREE region; read with the region's source through cmp.v_tree.
create table if not exists cmp.t_trees (
    id uuid not null,
    id_page uuid,
    -- query columns: node id, parent node id, label
    pkey_col text,
    fkey_col text,
    label_col text,
    -- link template of a node and the column it takes its value from
    link text,
    link_column text,
    height text,
    -- page item that receives the chosen node
    node_item text,
    constraint t_trees_pk primary key (id)
);

-- Settings of a WIZARD region (the steps come from the region's list).
create table if not exists cmp.t_wizard (
    id uuid not null,
    id_page uuid,
    clickable boolean not null default false,
    label_display text,
    orientation text,
    constraint t_wizard_pk primary key (id)
);

-- Settings of a REPORT (interactive report) region.
create table if not exists cmp.t_report (
    id uuid not null,
    id_page uuid,
    enable_search boolean not null default true,
    enable_pagination boolean not null default true,
    enable_heading boolean not null default true,
    enable_actions boolean not null default true,
    no_data_message text,
    -- rows per page; NULL or not positive = no paging
    row_limit integer,
    -- 'STANDART' or 'COLVAL'; anything else fails the render
    appearance text default 'STANDART',
    stripes boolean not null default false,
    hover boolean not null default false,
    cell_padding boolean not null default false,
    row_border boolean not null default false,
    head_wrap boolean not null default false,
    cell_wrap boolean not null default false,
    enable_download boolean not null default false,
    -- "CSV", "XLSX"
    download_formats text[],
    -- its first character separates the CSV fields
    csv_separator text,
    -- WHATWG encoding label of the CSV file
    csv_encoding text,
    download_name text,
    -- NULL counts as false
    enable_save_report boolean,
    enable_save_public_report boolean,
    -- authorization scheme for saving public templates (kind "REPORT_PB_TMP")
    save_public_auth bigint,
    first_column_width text,
    constraint t_report_pk primary key (id)
);

-- Columns of a REPORT region; read through cmp.v_report_columns.
create table if not exists cmp.t_report_columns (
    id uuid not null default gen_random_uuid(),
    id_region uuid not null,
    id_page uuid,
    -- the column's name in the report, its conditions, sorting and templates
    column_alias text,
    column_heading text,
    -- "HIDDEN", "LINK", "CHECKBOX"; anything else is a plain column
    column_type text,
    column_link text,
    column_icon text,
    -- 1-based position in the query; also the columns' order
    query_column_id integer not null,
    sortable boolean not null default false,
    searchable boolean not null default false,
    align text not null default 'left',
    format_mask text,
    column_width text,
    -- template of the cell's text (#COLUMN# tokens)
    column_formating text,
    associated_item text,
    -- "NUMBER", "DATE", "STRING": the operand form of the column's conditions
    data_type text,
    link_class text,
    link_target text,
    link_title text,
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    id_auth bigint,
    constraint t_report_columns_pk primary key (id)
);
create index if not exists t_report_columns_region_ix on cmp.t_report_columns (id_region, query_column_id);

-- Saved reports (templates) of REPORT regions and the sessions' working copies.
-- Templates: default (is_default), private (is_private, owner app_user) and
-- public (neither). A working copy has id_session and id_base (the template it
-- was copied from); every change a user makes goes into it. Written by the
-- report actions and the cmp report routines; removed with their session.
create table if not exists cmp.t_saved_reports (
    id uuid not null default gen_random_uuid(),
    id_region uuid not null,
    -- the region's page, for the page-state reset of the sessions' offsets
    id_page uuid,
    -- set only on working copies
    id_session bigint,
    -- the template a working copy derives from
    id_base uuid,
    -- owner of a private template; on a working copy the session's user
    app_user text,
    report_name text,
    report_seq integer,
    is_private boolean default false,
    is_default boolean not null default false,
    sort_column text,
    sort_order text,
    -- rows to skip before the first row shown
    pagination_row integer,
    -- names (column aliases) of the shown columns, in display order
    report_columns text[],
    created_by text,
    created_on timestamp default current_timestamp,
    last_updated_by text,
    last_updated_on timestamp,
    constraint t_saved_reports_pk primary key (id),
    -- the template list shows every default row to every user
    constraint t_saved_reports_copy_not_default_ck check (id_session is null or not is_default)
);
create index if not exists t_saved_reports_region_ix on cmp.t_saved_reports (id_region);
create index if not exists t_saved_reports_session_ix on cmp.t_saved_reports (id_session, id_page);
-- One working copy per template and session: the find-or-create of
-- cmp.f_create_report relies on it when two requests race.
create unique index if not exists t_saved_reports_copy_uk
    on cmp.t_saved_reports (id_base, id_session)
    where id_session is not null;

-- Filters, searches and highlights of a saved report. Ids are unique over all
-- reports: a working copy gets new ids and keeps each copied condition's id in
-- id_origin, so that a browser still holding the template's ids reaches the
-- copy's rows, while an id of a working copy names that session's row alone.
create table if not exists cmp.t_report_conditions (
    id uuid not null default gen_random_uuid(),
    id_report uuid not null,
    -- the condition of the base template this row was copied from
    id_origin uuid,
    name text,
    -- a column alias; NULL = all columns
    column_name text,
    -- "FILTER", "SEARCH", "QUICK_SEARCH", "HIGHLIGHT"
    condition_type text not null,
    -- operator name; a stored '=' or '!=' reads as EQUAL / NOT EQUAL
    operator text not null,
    value1 text,
    value2 text,
    -- "ROW" or "COLUMN"
    highlight_type text,
    bg_color text,
    font_color text,
    active boolean,
    highlight_seq integer,
    constraint t_report_conditions_pk primary key (id)
);
create index if not exists t_report_conditions_report_ix on cmp.t_report_conditions (id_report);

-- The current saved report of each session and REPORT region: set by
-- cmp.p_set_current_report, read by cmp.f_get_saved_report.
create table if not exists cmp.t_current_reports (
    id_session bigint not null,
    id_region uuid not null,
    id_report uuid not null,
    constraint t_current_reports_pk primary key (id_session, id_region)
);
create index if not exists t_current_reports_report_ix on cmp.t_current_reports (id_report);
