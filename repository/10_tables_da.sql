-- Dynamic actions: browser-side code and the page events that start it.

-- One row per dynamic-action event of a page: which elements the browser
-- watches and which browser event fires the event's actions. Read by the
-- runtime through da.v_events.
create table if not exists da.t_events (
    id uuid not null default gen_random_uuid(),
    id_page uuid not null,
    event_name text,
    event_sequence integer,
    -- comma-separated CSS selectors or element ids; NULL = no element
    trigger_element text,
    -- "SELECTOR": trigger_element holds CSS selectors; anything else: element ids
    triggering_element_type text not null,
    -- the browser event (a name of dict.t_event_types)
    bind_event_type text not null,
    id_source integer not null,
    -- authorization scheme (component kind "DA")
    id_auth bigint,
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    created_by text,
    created_on timestamp default current_timestamp,
    last_updated_by text,
    last_updated_on timestamp,
    constraint t_events_pk primary key (id)
);

create index if not exists t_events_page_ix
    on da.t_events (id_page, event_sequence);

-- Actions of the events: the code the browser runs when the event fires.
create table if not exists da.t_actions (
    id uuid not null default gen_random_uuid(),
    id_event uuid not null,
    -- the event's page; the runtime reads a page's actions by it
    id_page uuid not null,
    action_name text,
    sequence integer,
    -- may hold substitution strings
    code text not null,
    -- the action also runs when the page is loaded
    init_on_load boolean not null default false,
    created_by text,
    created_on timestamp default current_timestamp,
    last_updated_by text,
    last_updated_on timestamp,
    constraint t_actions_pk primary key (id)
);

create index if not exists t_actions_page_ix
    on da.t_actions (id_page, sequence);
create index if not exists t_actions_event_ix
    on da.t_actions (id_event);
