-- Routines of the region components: the table region's per-session state and
-- the interactive report's saved reports, working copies and conditions.
--
-- The servers send every argument untyped and call these routines by the
-- parameter names and in the order given here; keep both.

-- Stores the sort of a TABLE region for a session (TABLE_ACTION "SORT").
-- The table state is the session's app.t_session_values row with no item name
-- whose id_item is the region; its value is hstore text with the keys "sort"
-- (column alias ":" order) and "pagination" (offset). Only "sort" changes here;
-- a NULL column clears it.
create or replace procedure cmp.p_set_table_sort(
    p_id_region uuid,
    p_id_session bigint,
    p_column text,
    p_order text)
language plpgsql
as $$
declare
    v_sort text := case when p_column is null then null
                        else p_column || ':' || coalesce(p_order, '') end;
begin
    -- The components' lock of the region's page first (app.f_share_components).
    perform app.f_share_components(array(select r.id_page from region.t_regions r where r.id = p_id_region));
    -- one state row per session and region, also when two requests race
    perform pg_advisory_xact_lock(hashtext('cmp.table_state'),
                                  hashtext(p_id_session::text || '/' || p_id_region::text));
    -- The region stays until commit, or the state goes with its delete
    -- (app.f_forget_session_values); a region gone keeps no state.
    perform 1 from region.t_regions r where r.id = p_id_region for key share;
    if not found then
        return;
    end if;
    update app.t_session_values v
       set item_value = (coalesce(v.item_value, '')::hstore || hstore('sort', v_sort))::text
     where v.id_session = p_id_session
       and v.id_item = p_id_region
       and v.item_name is null;
    if not found then
        insert into app.t_session_values (id_session, item_name, item_value, id_item)
        values (p_id_session, null, hstore('sort', v_sort)::text, p_id_region);
    end if;
end
$$;

-- Stores the offset (rows skipped before the first row shown) of a TABLE
-- region for a session (TABLE_ACTION "PAGINATE"; 0 on REFRESH). Only the
-- "pagination" key of the table state changes; the sort stays.
create or replace procedure cmp.p_set_table_pagination(
    p_id_region uuid,
    p_id_session bigint,
    p_value integer)
language plpgsql
as $$
begin
    -- as in cmp.p_set_table_sort
    perform app.f_share_components(array(select r.id_page from region.t_regions r where r.id = p_id_region));
    perform pg_advisory_xact_lock(hashtext('cmp.table_state'),
                                  hashtext(p_id_session::text || '/' || p_id_region::text));
    perform 1 from region.t_regions r where r.id = p_id_region for key share;
    if not found then
        return;
    end if;
    update app.t_session_values v
       set item_value = (coalesce(v.item_value, '')::hstore
                         || hstore('pagination', p_value::text))::text
     where v.id_session = p_id_session
       and v.id_item = p_id_region
       and v.item_name is null;
    if not found then
        insert into app.t_session_values (id_session, item_name, item_value, id_item)
        values (p_id_session, null, hstore('pagination', p_value::text)::text, p_id_region);
    end if;
end
$$;

-- The current saved report of a session for a REPORT region, as id text;
-- never NULL (the report renderer reads it into a non-null field).
-- The report made current by cmp.p_set_current_report counts while it is
-- still one the session may use (the session's own working copy, or a
-- default, public or own private template of the region). Otherwise the
-- region's default template, else a public one; a region that has no
-- template at all gets its default template here, showing every column that
-- is not hidden.
create or replace function cmp.f_get_saved_report(
    p_id_region uuid,
    p_id_session bigint)
returns text
language plpgsql
as $$
declare
    v_id uuid;
    v_user text;
begin
    select s.user_name into v_user from app.t_sessions s where s.id = p_id_session;

    select r.id into v_id
      from cmp.t_current_reports c
      join cmp.t_saved_reports r on r.id = c.id_report
     where c.id_session = p_id_session
       and c.id_region = p_id_region
       and r.id_region = p_id_region
       and (r.id_session = p_id_session
            or (r.id_session is null
                and (r.is_default or not coalesce(r.is_private, false) or r.app_user = v_user)));
    if v_id is not null then
        return v_id::text;
    end if;

    for v_attempt in 1..2 loop
        select r.id into v_id
          from cmp.t_saved_reports r
         where r.id_region = p_id_region
           and r.id_session is null
           and (r.is_default or not coalesce(r.is_private, false))
         order by r.is_default desc, r.report_seq nulls last, r.created_on nulls last, r.id
         limit 1;
        if v_id is not null then
            return v_id::text;
        end if;
        -- serialise the creation of a region's first template, then look again;
        -- its keys lock the region and its page (app.f_share_components)
        perform app.f_share_components(array(select r.id_page from region.t_regions r where r.id = p_id_region));
        perform pg_advisory_xact_lock(hashtext('cmp.t_saved_reports'), hashtext(p_id_region::text));
    end loop;

    insert into cmp.t_saved_reports (id_region, id_page, is_private, is_default, report_columns,
                                     created_on, last_updated_on)
    select r.id,
           r.id_page,
           false,
           true,
           (select array_agg(c.column_alias order by c.query_column_id, c.id)
              from cmp.t_report_columns c
             where c.id_region = r.id
               and c.column_alias is not null
               and c.column_type is distinct from 'HIDDEN'),
           current_timestamp,
           current_timestamp
      from region.t_regions r
     where r.id = p_id_region
    returning id into v_id;
    if v_id is null then
        raise exception 'region % does not exist', p_id_region using errcode = 'no_data_found';
    end if;
    return v_id::text;
end
$$;

-- Makes the session's working copy of a template and returns its id as text;
-- when the session already has one of that template, returns that one.
-- The copy takes the template's name, sequence, sort and shown columns (not its
-- offset: it starts at the first row), the region's page, the session's user
-- as owner, and a copy of every condition under a new id that remembers the
-- copied condition's id in id_origin. A copy is never a default template.
create or replace function cmp.f_create_report(
    p_id_session bigint,
    p_id_region uuid,
    p_id_base uuid,
    p_is_private boolean)
returns text
language plpgsql
as $$
declare
    v_base cmp.t_saved_reports%rowtype;
    v_id uuid;
    v_user text;
    v_page uuid;
begin
    if p_id_session is null then
        raise exception 'a working copy needs a session' using errcode = 'null_value_not_allowed';
    end if;
    select * into v_base from cmp.t_saved_reports r where r.id = p_id_base;
    if not found then
        raise exception 'saved report % does not exist', p_id_base using errcode = 'no_data_found';
    end if;
    if v_base.id_region is distinct from p_id_region then
        raise exception 'saved report % is not a report of region %', p_id_base, p_id_region
            using errcode = 'invalid_parameter_value';
    end if;
    select s.user_name into v_user from app.t_sessions s where s.id = p_id_session;
    -- The copy's keys lock the region and the page: their components' lock
    -- first (app.f_share_components).
    perform app.f_share_components(array[v_base.id_page]);
    select r.id_page into v_page from region.t_regions r where r.id = p_id_region;

    insert into cmp.t_saved_reports (id_region, id_page, id_session, id_base, app_user,
                                     report_name, report_seq, is_private, is_default,
                                     sort_column, sort_order, pagination_row, report_columns,
                                     created_by, created_on, last_updated_by, last_updated_on)
    values (p_id_region, coalesce(v_page, v_base.id_page), p_id_session, p_id_base, v_user,
            v_base.report_name, v_base.report_seq, coalesce(p_is_private, true), false,
            v_base.sort_column, v_base.sort_order, null, v_base.report_columns,
            v_user, current_timestamp, v_user, current_timestamp)
    on conflict (id_base, id_session) where id_session is not null do nothing
    returning id into v_id;

    if v_id is null then
        select r.id into v_id
          from cmp.t_saved_reports r
         where r.id_base = p_id_base
           and r.id_session = p_id_session;
        return v_id::text;
    end if;

    insert into cmp.t_report_conditions (id_report, id_origin, name, column_name, condition_type,
                                         operator, value1, value2, highlight_type, bg_color,
                                         font_color, active, highlight_seq)
    select v_id, c.id, c.name, c.column_name, c.condition_type,
           c.operator, c.value1, c.value2, c.highlight_type, c.bg_color,
           c.font_color, c.active, c.highlight_seq
      from cmp.t_report_conditions c
     where c.id_report = p_id_base;

    return v_id::text;
end
$$;

-- Makes a saved report the session's current report of a region (read back by
-- cmp.f_get_saved_report). A NULL report clears the choice.
create or replace procedure cmp.p_set_current_report(
    p_id_session bigint,
    p_id_region uuid,
    p_id_report uuid)
language plpgsql
as $$
begin
    if p_id_session is null then
        return;
    end if;
    -- The choice's keys lock the region and the report (app.f_share_components).
    perform app.f_share_components(array(select r.id_page from region.t_regions r where r.id = p_id_region));
    if p_id_report is null then
        delete from cmp.t_current_reports c
         where c.id_session = p_id_session
           and c.id_region = p_id_region;
        return;
    end if;
    insert into cmp.t_current_reports (id_session, id_region, id_report)
    values (p_id_session, p_id_region, p_id_report)
    on conflict (id_session, id_region) do update set id_report = excluded.id_report;
end
$$;

-- Deletes a saved report. Its conditions, the sessions' working copies of it
-- and the current-report choices naming any of them go with it (foreign keys).
create or replace procedure cmp.p_delete_saved_report(
    p_id uuid)
language plpgsql
as $$
begin
    delete from cmp.t_saved_reports r where r.id = p_id;
end
$$;

-- Adds a condition (filter, search, quick search or highlight) to a working
-- copy of the region's report; the condition gets a new id.
create or replace procedure cmp.p_create_report_condition(
    p_id_report uuid,
    p_id_region uuid,
    p_condition_type text,
    p_column_name text,
    p_operator text,
    p_value1 text,
    p_value2 text,
    p_highlight_type text,
    p_bg_color text,
    p_font_color text,
    p_highlight_seq integer,
    p_name text,
    p_active boolean)
language plpgsql
as $$
begin
    if not exists (select 1 from cmp.t_saved_reports r
                    where r.id = p_id_report and r.id_region = p_id_region) then
        raise exception 'saved report % is not a report of region %', p_id_report, p_id_region
            using errcode = 'invalid_parameter_value';
    end if;
    insert into cmp.t_report_conditions (id_report, name, column_name, condition_type, operator,
                                         value1, value2, highlight_type, bg_color, font_color,
                                         active, highlight_seq)
    values (p_id_report, p_name, p_column_name, p_condition_type, p_operator,
            p_value1, p_value2, p_highlight_type, p_bg_color, p_font_color,
            p_active, p_highlight_seq);
end
$$;

-- Rewrites a condition of a working copy. p_id is the condition's id as the
-- browser holds it: the copy's own id, or the id of the template condition it
-- was copied from (the browser shows the template until the first change).
-- Only rows of that working copy change.
create or replace procedure cmp.p_update_report_condition(
    p_id_report uuid,
    p_id text,
    p_condition_type text,
    p_column_name text,
    p_operator text,
    p_value1 text,
    p_value2 text,
    p_highlight_type text,
    p_bg_color text,
    p_font_color text,
    p_highlight_seq integer,
    p_name text,
    p_active boolean)
language plpgsql
as $$
begin
    update cmp.t_report_conditions c
       set name = p_name,
           column_name = p_column_name,
           condition_type = p_condition_type,
           operator = p_operator,
           value1 = p_value1,
           value2 = p_value2,
           highlight_type = p_highlight_type,
           bg_color = p_bg_color,
           font_color = p_font_color,
           active = p_active,
           highlight_seq = p_highlight_seq
     where c.id_report = p_id_report
       and (c.id::text = lower(p_id) or c.id_origin::text = lower(p_id));
end
$$;

-- Deletes a condition of a REPORT region. The second argument is either
--   the id of a saved report of the region (the report's own condition
--   change): the condition goes from that report, found by its own id or by
--   the template condition's id it was copied from; or
--   the id of the region's page (the page's condition-removal action, which
--   names no session): the condition with exactly that id goes from whichever
--   working copy of the region holds it. Working-copy condition ids are new
--   for every copy, so only the session that was shown the id can name it;
--   templates are never changed this way.
create or replace procedure cmp.p_delete_report_condition(
    p_id_region uuid,
    p_id_ref uuid,
    p_id text)
language plpgsql
as $$
begin
    if exists (select 1 from cmp.t_saved_reports r
                where r.id = p_id_ref and r.id_region = p_id_region) then
        delete from cmp.t_report_conditions c
         where c.id_report = p_id_ref
           and (c.id::text = lower(p_id) or c.id_origin::text = lower(p_id));
    elsif exists (select 1 from region.t_regions g
                   where g.id = p_id_region and g.id_page = p_id_ref) then
        delete from cmp.t_report_conditions c
         using cmp.t_saved_reports r
         where r.id = c.id_report
           and r.id_region = p_id_region
           and r.id_session is not null
           and c.id::text = lower(p_id);
    end if;
end
$$;

-- The builder's choice of a region's default saved report: the report must
-- be a permanent report of the region (no session's working copy); it becomes
-- the only default of the region.
create or replace procedure cmp.p_set_default_report(p_id_region text, p_id_report text)
language plpgsql
as $$
begin
    if not exists (
        select 1
          from cmp.t_saved_reports s
         where s.id::text = p_id_report
           and s.id_region::text = p_id_region
           and s.id_session is null
    ) then
        raise exception 'Report % is not a saved report of region %', p_id_report, p_id_region
            using errcode = 'P0002';
    end if;
    update cmp.t_saved_reports s
       set is_default = (s.id::text = p_id_report)
     where s.id_region::text = p_id_region
       and s.id_session is null
       and s.is_default is distinct from (s.id::text = p_id_report);
end
$$;
