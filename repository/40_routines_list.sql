-- Routines of the list schema that the runtime calls.

-- The entries of a static list in tree order: depth first from the top-level
-- entries, siblings by display_sequence (then id), so every parent comes
-- before its children. An entry is current when current_for_pages holds the
-- page number; p_page_num is the request's page number as text and may be
-- empty or not a number, which marks nothing. p_anchor names where the list
-- is shown (navigation bar or menu, a drop-down button, a list region, a
-- wizard); a static list has the same entries wherever it is shown.
-- Entries that no chain of parents joins to a top-level entry of the list
-- (a parent in another list or missing, a cycle) are left out, as the
-- runtime could not place them. Lists of another type have no entries here:
-- the runtime runs a query list's own query.
create or replace function list.get_list(p_id_list integer, p_page_num text, p_anchor text)
returns table (
    id bigint,
    id_parent bigint,
    name text,
    target text,
    icon text,
    attribute_01 text,
    attribute_02 text,
    separated boolean,
    current boolean,
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    id_source integer,
    tooltip text,
    id_auth bigint
)
language sql
stable
as $$
    with recursive entries as (
        select i.*,
               row_number() over (partition by i.id_parent
                                  order by i.display_sequence nulls last, i.id) as sibling_rank
          from list.t_list_items i
          join list.t_lists l on l.id = i.id_list
         where l.id = p_id_list
           and l.list_type = 'STATIC'
    ),
    tree as (
        select e.id,
               array[e.sibling_rank] as path
          from entries e
         where e.id_parent is null
        union all
        select e.id,
               t.path || e.sibling_rank
          from entries e
          join tree t on t.id = e.id_parent
    ),
    page_no as (
        -- numeric, so that any decimal text compares without an overflow
        select case
                   when p_page_num ~ '^\s*[+-]?[0-9]+\s*$' then p_page_num::numeric
               end as num
    )
    select e.id,
           e.id_parent,
           e.name,
           e.target,
           e.icon,
           e.attribute_01,
           e.attribute_02,
           e.separated,
           coalesce(pg.num = any (e.current_for_pages::numeric[]), false),
           e.condition_type,
           e.condition_first,
           e.condition_first_input,
           e.condition_second,
           null::text[],
           e.id_source,
           e.tooltip,
           e.id_auth
      from tree t
      join entries e on e.id = t.id
     cross join page_no pg
     order by t.path
$$;

-- The breadcrumb trail of a page: the entries from the top of the list down
-- to the entry that is current for the page number, in that order, the last
-- one flagged current. When several entries are current for the page the
-- deepest wins (the first of them in tree order among equals); when none is,
-- the trail is empty. Page number and anchor are read as by list.get_list.
create or replace function list.get_breadcrumb(p_id_list integer, p_page_num text, p_anchor text)
returns table (
    name text,
    target text,
    flg_current boolean,
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[]
)
language sql
stable
as $$
    with recursive entries as (
        select i.*,
               row_number() over (partition by i.id_parent
                                  order by i.display_sequence nulls last, i.id) as sibling_rank
          from list.t_list_items i
          join list.t_lists l on l.id = i.id_list
         where l.id = p_id_list
           and l.list_type = 'STATIC'
    ),
    tree as (
        select e.id,
               array[e.sibling_rank] as path,
               array[e.id] as trail
          from entries e
         where e.id_parent is null
        union all
        select e.id,
               t.path || e.sibling_rank,
               t.trail || e.id
          from entries e
          join tree t on t.id = e.id_parent
    ),
    page_no as (
        select case
                   when p_page_num ~ '^\s*[+-]?[0-9]+\s*$' then p_page_num::numeric
               end as num
    ),
    current_entry as (
        select t.id,
               t.trail
          from tree t
          join entries e on e.id = t.id
         cross join page_no pg
         where pg.num = any (e.current_for_pages::numeric[])
         order by cardinality(t.trail) desc, t.path
         limit 1
    )
    select e.name,
           e.target,
           e.id = c.id,
           e.condition_type,
           e.condition_first,
           e.condition_first_input,
           e.condition_second,
           null::text[]
      from current_entry c
     cross join unnest(c.trail) with ordinality as s(id_entry, ord)
      join entries e on e.id = s.id_entry
     order by s.ord
$$;

-- The builder's writes of lists and entries. Each records the acting user.

-- Creates a list and returns its id. Type and breadcrumb are fixed here.
create or replace function list.f_create_list(
    p_name text,
    p_list_type text,
    p_list_query text,
    p_list_input text[],
    p_breadcrumb boolean,
    p_id_source integer,
    p_created_by text)
returns integer
language plpgsql
as $$
declare
    v_id integer;
begin
    insert into list.t_lists (name, list_type, list_query, list_input, breadcrumb, id_source,
                              created_by, created_on)
    values (p_name, p_list_type, p_list_query, p_list_input, coalesce(p_breadcrumb, false), p_id_source,
            p_created_by, current_timestamp)
    returning id into v_id;
    return v_id;
end
$$;

create or replace procedure list.p_update_list(
    p_id integer,
    p_name text,
    p_list_query text,
    p_list_input text[],
    p_id_source integer,
    p_updated_by text)
language plpgsql
as $$
begin
    update list.t_lists l
       set name = p_name,
           list_query = p_list_query,
           list_input = p_list_input,
           id_source = p_id_source,
           last_updated_by = p_updated_by,
           last_updated_on = current_timestamp
     where l.id = p_id;
end
$$;

-- Deletes a list with all its entries. A list that components still use
-- stays: their foreign keys refuse the delete.
create or replace procedure list.p_delete_list(p_id integer)
language plpgsql
as $$
begin
    delete from list.t_list_items i where i.id_list = p_id;
    delete from list.t_lists l where l.id = p_id;
end
$$;

-- Refuses a parent entry that is not an entry of the list (or the entry itself).
create or replace function list.f_check_list_item_parent(p_id_list integer, p_id bigint, p_id_parent bigint)
returns void
language plpgsql
as $$
begin
    if p_id_parent is null then
        return;
    end if;
    if p_id_parent = p_id or not exists (
        select 1 from list.t_list_items i where i.id = p_id_parent and i.id_list = p_id_list
    ) then
        raise exception 'The parent entry % is not an entry of list %', p_id_parent, p_id_list
            using errcode = '23503';
    end if;
end
$$;

create or replace procedure list.p_create_list_item(
    p_id_list integer,
    p_id_parent bigint,
    p_name text,
    p_target text,
    p_icon text,
    p_display_sequence integer,
    p_attribute_01 text,
    p_attribute_02 text,
    p_current_for_pages integer[],
    p_separated boolean,
    p_condition_type text,
    p_condition_first text,
    p_condition_first_input text[],
    p_target_page bigint,
    p_id_source integer,
    p_tooltip text,
    p_created_by text,
    p_id_auth bigint,
    p_condition_second text)
language plpgsql
as $$
begin
    perform list.f_check_list_item_parent(p_id_list, null, p_id_parent);
    insert into list.t_list_items (id_list, id_parent, name, target, icon, display_sequence,
                                   attribute_01, attribute_02, current_for_pages, separated,
                                   condition_type, condition_first, condition_first_input,
                                   target_page, id_source, tooltip, id_auth, condition_second,
                                   created_by, created_on)
    values (p_id_list, p_id_parent, p_name, p_target, p_icon, p_display_sequence,
            p_attribute_01, p_attribute_02, p_current_for_pages, p_separated,
            p_condition_type, p_condition_first, p_condition_first_input,
            p_target_page, p_id_source, p_tooltip, p_id_auth, p_condition_second,
            p_created_by, current_timestamp);
end
$$;

create or replace procedure list.p_save_list_item(
    p_id bigint,
    p_id_parent bigint,
    p_name text,
    p_target text,
    p_icon text,
    p_display_sequence integer,
    p_attribute_01 text,
    p_attribute_02 text,
    p_current_for_pages integer[],
    p_separated boolean,
    p_condition_type text,
    p_condition_first text,
    p_condition_first_input text[],
    p_target_page bigint,
    p_id_source integer,
    p_tooltip text,
    p_updated_by text,
    p_id_auth bigint,
    p_condition_second text)
language plpgsql
as $$
declare
    v_id_list integer;
begin
    select i.id_list into v_id_list from list.t_list_items i where i.id = p_id;
    if not found then
        return;
    end if;
    perform list.f_check_list_item_parent(v_id_list, p_id, p_id_parent);
    update list.t_list_items i
       set id_parent = p_id_parent,
           name = p_name,
           target = p_target,
           icon = p_icon,
           display_sequence = p_display_sequence,
           attribute_01 = p_attribute_01,
           attribute_02 = p_attribute_02,
           current_for_pages = p_current_for_pages,
           separated = p_separated,
           condition_type = p_condition_type,
           condition_first = p_condition_first,
           condition_first_input = p_condition_first_input,
           target_page = p_target_page,
           id_source = p_id_source,
           tooltip = p_tooltip,
           id_auth = p_id_auth,
           condition_second = p_condition_second,
           last_updated_by = p_updated_by,
           last_updated_on = current_timestamp
     where i.id = p_id;
end
$$;

-- Deletes an entry; its sub-entries go with it.
create or replace procedure list.p_delete_list_item(p_id bigint)
language plpgsql
as $$
begin
    delete from list.t_list_items i where i.id = p_id;
end
$$;
