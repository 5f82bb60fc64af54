-- Buttons of regions.

-- One row per button. A button belongs to a region and stands at one of the
-- locations "REGION" (with the region), "ITEM" (next to the item id_item)
-- or "FORM" (among the items of a form region). The runtime reads buttons
-- through button.v_buttons.
create table if not exists button.t_buttons (
    id uuid not null default gen_random_uuid(),
    id_page uuid not null,
    -- the owner region; for "ITEM" buttons the view falls back to the item's region
    id_region uuid,
    -- "REGION", "ITEM" or "FORM"
    location text,
    -- the button's request name: a submit started by it carries it as REQUEST
    static_id text,
    -- the label
    alias text,
    redirect_url text,
    position text,
    class text,
    id_item uuid,
    -- the navigation list of a "DROPDOWN" button
    id_list integer,
    -- "DROPDOWN", "SUBMIT", "DYNAMIC", ...
    button_action text,
    start_new_row boolean,
    col_span integer,
    sequence integer,
    id_source integer not null,
    link_target text,
    link_title text,
    link_class text,
    -- authorization scheme (component kind "BUTTON")
    id_auth bigint,
    -- a submit by this button skips the page's validations
    skip_validations boolean,
    set_loading boolean,
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    created_by text,
    created_on timestamp default current_timestamp,
    last_updated_by text,
    last_updated_on timestamp,
    constraint t_buttons_pk primary key (id)
);

create index if not exists t_buttons_region_ix
    on button.t_buttons (id_region, location);
create index if not exists t_buttons_page_ix
    on button.t_buttons (id_page, static_id);
create index if not exists t_buttons_item_ix
    on button.t_buttons (id_item);
