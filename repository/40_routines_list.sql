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
