-- Page items and application items. Both name session values, which are
-- keyed by upper-case names, so the names are kept in upper case.

-- One row per item of a page: the input fields of its forms and the page's
-- own (hidden) values. The item's session value is stored under its name.
create table if not exists item.t_page_items (
    id uuid not null default gen_random_uuid(),
    id_page uuid not null,
    -- NULL: a page item outside regions
    id_region uuid,
    name text,
    -- "HIDDEN", "AUTOCOMPLETE", ...
    type text,
    label text,
    placeholder text,
    required boolean,
    -- width in the form's grid; 0 or NULL = automatic
    col_span integer,
    start_new_row boolean,
    mask text,
    -- list-of-values query and the items feeding it
    lov text,
    lov_input text[],
    -- "ITEM", "STATIC" or "SQL"
    default_value_type text,
    default_value text,
    default_input text[],
    -- copied verbatim to the browser; its key skip_validations is read as a boolean
    js_settings json,
    max_length integer,
    tooltip text,
    trim_spaces text,
    pre_text text,
    post_text text,
    css_classes text,
    -- the page model sends a checksum with the item's value
    protected boolean,
    -- "R": the value may not be set from a request
    protection_level text,
    -- data sources that receive the files uploaded through this item
    upload_sources integer[],
    seq integer,
    id_source integer not null,
    -- authorization scheme (component kind "ITEM")
    id_auth bigint,
    -- display condition
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    -- read-only condition
    read_only_type text,
    read_only_first text,
    read_only_first_input text[],
    read_only_second text,
    read_only_second_input text[],
    created_by text,
    created_on timestamp default current_timestamp,
    last_updated_by text,
    last_updated_on timestamp,
    constraint t_page_items_pk primary key (id),
    constraint t_page_items_name_ck check (name = upper(name))
);

create index if not exists t_page_items_page_ix
    on item.t_page_items (id_page, name);
create index if not exists t_page_items_region_ix
    on item.t_page_items (id_region);
create index if not exists t_page_items_name_ix
    on item.t_page_items (name);

-- Application items: session values of the whole application, edited in the
-- builder.
create table if not exists item.t_global_items (
    id uuid not null default gen_random_uuid(),
    item_name text not null,
    is_temp boolean not null default false,
    -- shipped with the system; read only in the builder
    built_in boolean not null default false,
    commentary text,
    -- "R": the value may not be set from a request
    protection_level text,
    created_by text,
    created_on timestamp default current_timestamp,
    last_updated_by text,
    last_updated_on timestamp,
    constraint t_global_items_pk primary key (id),
    constraint t_global_items_name_uk unique (item_name),
    constraint t_global_items_name_ck check (item_name = upper(item_name))
);
