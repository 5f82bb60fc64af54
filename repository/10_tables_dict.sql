-- Fixed value lists the builder offers in its editors.

-- Region component types the builder offers for a region's comp_type.
create table if not exists dict.t_region_types (
    -- the component type code as stored in region.t_regions.comp_type
    code_type text not null,
    -- shown when lang_code has no translation in the user's language
    type_name text,
    -- a ds.t_lang_text text code (despite the column's name)
    lang_code text,
    constraint t_region_types_pk primary key (code_type)
);

-- Browser events a dynamic-action event can bind to, grouped by kind.
create table if not exists dict.t_event_types (
    -- the browser event's name, as stored in da.t_events.bind_event_type
    name text not null,
    display text not null,
    -- the group the builder files the event under (compared in lower case)
    event_type text not null,
    constraint t_event_types_pk primary key (name)
);
