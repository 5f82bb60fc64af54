-- Regions of pages, all kinds in one table.

-- One row per region. The runtime reads the regions of a page position as a
-- tree (id_parent), lays them out on 12 columns and hands each to the
-- renderer of its comp_type; the region kinds read their source columns from
-- here and their own settings from the cmp and dg tables keyed by the
-- region's id.
create table if not exists region.t_regions (
    id uuid not null default gen_random_uuid(),
    id_page uuid not null,
    -- "top", "left", "body", "footer" or "right"
    position text,
    seq integer,
    -- the developer's id of the region; with id_page the key of lookups by static id
    static_id text,
    -- NULL: a root region of its position
    id_parent uuid,
    title text,
    toggle boolean,
    active boolean,
    -- the component type code, case-sensitive ("FORM", "TABLE", ..., or a
    -- container "TABS", "KANBAN", "BUTTONS", "WRAPPER")
    comp_type text,
    -- width in grid columns; 0 = automatic
    col_span integer not null default 0,
    class text,
    component_classes text,
    show_header boolean not null default true,
    start_new_row boolean not null default false,
    -- copied verbatim into the page model, so kept as the developer wrote it
    settings json,
    -- data source of the display condition and of the region's source
    id_source integer not null,
    store_state boolean,
    -- authorization scheme (component kind "REGION")
    id_auth bigint,
    -- navigation list of PAGE_NAV, BREADCRUMBS, CARDS and WIZARD regions
    id_list integer,
    -- the developer's SQL, code block or HTML text
    source_text text,
    -- "SQL", "FUNC_BODY_RETURNING_SQL", "TEXT", "FUNC_BODY_RETURNING_STRING"
    source_type text,
    source_input text[],
    -- TABLE and REPORT regions: columns come from the query, not from the column rows
    generic_columns boolean default false,
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    created_by text,
    created_on timestamp default current_timestamp,
    last_updated_by text,
    last_updated_on timestamp,
    constraint t_regions_pk primary key (id),
    -- the readers below fail on a NULL in these columns for these kinds
    constraint t_regions_static_id_ck
        check (static_id is not null
               or comp_type is null
               or comp_type not in ('PAGE_NAV', 'CARDS', 'WIZARD', 'REPORT')),
    constraint t_regions_comp_type_ck
        check (comp_type is not null or static_id is null),
    constraint t_regions_id_list_ck
        check (id_list is not null
               or comp_type is null
               or comp_type not in ('PAGE_NAV', 'CARDS')),
    constraint t_regions_source_text_ck
        check (source_text is not null
               or comp_type is null
               or comp_type <> 'COLSTAT'),
    constraint t_regions_generic_columns_ck
        check (generic_columns is not null
               or comp_type is null
               or comp_type not in ('TABLE', 'REPORT'))
);

create index if not exists t_regions_page_position_ix
    on region.t_regions (id_page, position, seq);
create index if not exists t_regions_page_static_id_ix
    on region.t_regions (id_page, static_id);
create index if not exists t_regions_parent_ix
    on region.t_regions (id_parent);
