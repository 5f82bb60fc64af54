-- Tables of the data grid: grid settings, columns, grid processes, and the
-- grid's saved reports (primary, private, working copies) with their column
-- settings, filters and highlight rules.
--
-- Every component table carries id_page, the page column by which the builder
-- reads and writes a page's components.

-- One row per DATA_GRID region (id = region id). Read by the grid on every
-- request.
create table if not exists dg.t_data_grids (
    id uuid not null,
    id_page uuid not null,
    -- false or NULL refuses every edit
    editable boolean,
    -- operations the grid allows: "I", "U", "D"
    edit_operations text[],
    -- column_name of the column that lists, per row, the row's operations
    edit_row_column text,
    -- "COLUMN" or "ROW_VALUES"
    lost_update_type text,
    -- source_column holding the row version (lost_update_type "COLUMN")
    row_version_column text,
    -- authorization schemes of the operations (kind "GRID_OPER")
    insert_auth bigint,
    update_auth bigint,
    delete_auth bigint,
    lazy_loading boolean,
    fixed_row_height boolean,
    select_first_row boolean,
    no_data_message text,
    show_toolbar boolean,
    -- "ACTION_MENU", "RESET", "SAVE", "SEARCH_COLUMNS", "SEARCH_FIELD"
    toolbar_buttons text[],
    -- placeholder shown for NULL values
    show_null_values text,
    enable_download boolean,
    -- "CSV", "XLSX"
    download_formats text[],
    csv_separator text,
    -- WHATWG encoding label of the CSV file
    csv_encoding text,
    download_name text,
    constraint t_data_grids_pk primary key (id)
);

-- Columns of a DATA_GRID region; read through dg.v_dg_columns.
create table if not exists dg.t_dg_columns (
    id uuid not null default gen_random_uuid(),
    id_region uuid not null,
    id_page uuid,
    -- key of the column's value in rows and submissions
    column_name text,
    column_display_seq integer not null,
    column_heading text,
    -- "HIDDEN", "SELECT", "SWITCH", "CHECKBOX"; others pass to the browser
    column_type text,
    -- link templates; a column with a link is read-only
    link text,
    link_text text,
    link_target text,
    link_title text,
    link_class text,
    link_icon text,
    sort_enabled boolean,
    hide_enabled boolean,
    align text,
    format_mask text,
    -- the column's name in the developer's query; none = not fetched
    source_column text,
    -- "DATE", "NUMBER", "STRING"
    data_type text,
    query_only boolean,
    primary_key boolean,
    -- browser settings; for SELECT columns also clearOption, clearText, clearToEmpty
    js_settings jsonb,
    required boolean,
    -- display condition
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    static_id text,
    -- list-of-values query: first column display text, second the value
    lov text,
    lov_input text[],
    heading_align text,
    -- read-only condition
    read_only_type text,
    read_only_first text,
    read_only_first_input text[],
    read_only_second text,
    read_only_second_input text[],
    -- SWITCH: on value, on label, off value, off label; CHECKBOX: checked, unchecked
    property_01 text,
    property_02 text,
    property_03 text,
    property_04 text,
    -- "ITEM", "STATIC", "SQL"
    default_value_type text,
    default_source text,
    default_input text[],
    id_auth bigint,
    constraint t_dg_columns_pk primary key (id)
);
create index if not exists t_dg_columns_region_ix on dg.t_dg_columns (id_region, column_display_seq);

-- Grid processes: the code run over the submitted rows of a grid.
create table if not exists dg.t_dg_processing (
    id uuid not null default gen_random_uuid(),
    id_region uuid not null,
    id_page uuid,
    -- process point: "SHOW", "PROCESS", "AJAX"
    process_type text,
    process_seq integer not null,
    process_name text,
    success_message text,
    error_message text,
    delete_code text,
    delete_input text[],
    delete_output text[],
    insert_code text,
    insert_input text[],
    insert_output text[],
    update_code text,
    update_input text[],
    update_output text[],
    lost_update boolean not null default false,
    lock_row boolean not null default false,
    -- the modal dialog closes after the submit
    accept_modal boolean,
    commit_tx boolean,
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    -- "ONCE" or "ROW"
    condition_scope text,
    id_auth bigint,
    -- items handed back to the page that opened the modal dialog
    modal_return_params text[],
    constraint t_dg_processing_pk primary key (id)
);
create index if not exists t_dg_processing_region_ix on dg.t_dg_processing (id_region);
create index if not exists t_dg_processing_page_ix on dg.t_dg_processing (id_page, process_type);

-- Saved reports of grids: the region's primary report ('PRIMARY'), users'
-- private reports ('PRIVATE', owner app_user) and the sessions' working copies
-- (id_session and id_base set), which are removed with their session.
create table if not exists dg.t_dg_reports (
    id uuid not null default gen_random_uuid(),
    id_page uuid not null,
    id_region uuid not null,
    name text,
    -- 'PRIMARY' or 'PRIVATE'
    report_type text not null,
    -- the report a working copy was copied from
    id_base uuid,
    rows_per_page integer,
    show_row_numbers boolean,
    -- set only on working copies
    id_session bigint,
    app_user text,
    last_updated_by text,
    last_updated_on timestamp,
    constraint t_dg_reports_pk primary key (id)
);
create index if not exists t_dg_reports_region_ix on dg.t_dg_reports (id_region);
create index if not exists t_dg_reports_session_ix on dg.t_dg_reports (id_session);

-- Per-column settings of a grid report.
create table if not exists dg.t_dg_report_columns (
    id uuid not null default gen_random_uuid(),
    id_report uuid not null,
    -- the grid column (dg.t_dg_columns.id)
    id_column uuid,
    display_seq integer not null,
    visible boolean,
    frozen boolean,
    width numeric,
    sort_order integer,
    sort_direction text,
    sort_nulls text,
    break_order integer,
    break_enabled boolean,
    -- "ASC" / "DESC"
    break_sort text,
    -- "FIRST" / "LAST"
    break_sort_nulls text,
    constraint t_dg_report_columns_pk primary key (id)
);
create index if not exists t_dg_report_columns_report_ix on dg.t_dg_report_columns (id_report, display_seq);

-- Filters of a grid report.
create table if not exists dg.t_dg_report_filters (
    id uuid not null default gen_random_uuid(),
    id_report uuid not null,
    -- 'ROW' (search over the row) or 'COLUMN'
    filter_type text,
    filter_name text,
    id_column uuid,
    operator text,
    expression1 text,
    expression2 text,
    enabled boolean,
    case_sensetive boolean,
    constraint t_dg_report_filters_pk primary key (id)
);
create index if not exists t_dg_report_filters_report_ix on dg.t_dg_report_filters (id_report);

-- Highlight rules of a grid report.
create table if not exists dg.t_dg_report_highlights (
    id uuid not null default gen_random_uuid(),
    id_report uuid not null,
    seq integer not null,
    name text not null,
    -- the highlighted column; NULL = the whole row
    id_column uuid,
    background_color text,
    text_color text,
    cond_type text not null,
    -- the column the condition tests
    cond_id_column uuid,
    cond_operator text,
    cond_case_sensitive boolean,
    condition_expression1 text,
    condition_expression2 text,
    enabled boolean,
    constraint t_dg_report_highlights_pk primary key (id)
);
create index if not exists t_dg_report_highlights_report_ix on dg.t_dg_report_highlights (id_report, seq);

-- The current grid report of each session and DATA_GRID region: set by
-- dg.p_set_current_report, read by dg.f_get_current_report.
create table if not exists dg.t_current_reports (
    id_session bigint not null,
    id_region uuid not null,
    id_report uuid not null,
    constraint t_current_reports_pk primary key (id_session, id_region)
);
create index if not exists t_current_reports_report_ix on dg.t_current_reports (id_report);
