-- Routines of the data grid's saved reports: creating and rewriting reports,
-- their column settings, filters and highlight rules, and the session's
-- current report of a grid.
--
-- The grid calls the create and update routines by parameter name with
-- untyped arguments: the names (misspellings included), their order and
-- types are fixed. Create functions return the new row's id as text; update
-- procedures write every named value, NULLs included, into the row with the
-- given id.

-- Creates a grid report (a working copy when p_id_session is set) on the
-- region's page. Called when the grid copies a report for a session.
create or replace function dg.f_create_report(
    p_id_session bigint,
    p_id_region uuid,
    p_name text,
    p_report_type text,
    p_id_base uuid,
    p_rows_per_page integer,
    p_show_row_numbers boolean)
returns text
language plpgsql
as $$
declare
    v_page uuid;
    v_id uuid;
begin
    -- The report's keys lock the region and the page: their components' lock
    -- first (app.f_share_components), then the region as it stands after a
    -- delete of it that went before.
    perform app.f_share_components(array(select r.id_page from region.t_regions r where r.id = p_id_region));
    select r.id_page into v_page from region.t_regions r where r.id = p_id_region;
    if not found then
        raise exception 'region % does not exist', p_id_region using errcode = 'no_data_found';
    end if;
    insert into dg.t_dg_reports (id_page, id_region, name, report_type, id_base, rows_per_page,
                                 show_row_numbers, id_session, last_updated_by, last_updated_on)
    values (v_page, p_id_region, p_name, p_report_type, p_id_base, p_rows_per_page,
            p_show_row_numbers, p_id_session,
            (select s.user_name from app.t_sessions s where s.id = p_id_session),
            current_timestamp)
    returning id into v_id;
    return v_id::text;
end
$$;

-- Rewrites a grid report's row. A NULL session and base make it a permanent
-- report. The report type is required by every reader, so a NULL type keeps
-- the stored one.
create or replace procedure dg.p_update_saved_report(
    p_id uuid,
    p_name text,
    p_id_session bigint,
    p_rows_per_page integer,
    p_show_row_number boolean,
    p_report_type text,
    p_app_user text,
    p_id_base uuid)
language plpgsql
as $$
begin
    update dg.t_dg_reports r
       set name = p_name,
           id_session = p_id_session,
           rows_per_page = p_rows_per_page,
           show_row_numbers = p_show_row_number,
           report_type = coalesce(p_report_type, r.report_type),
           app_user = p_app_user,
           id_base = p_id_base,
           last_updated_by = coalesce((select s.user_name from app.t_sessions s
                                        where s.id = p_id_session),
                                      p_app_user, r.last_updated_by),
           last_updated_on = current_timestamp
     where r.id = p_id;
end
$$;

-- Adds a column setting to a grid report.
create or replace function dg.f_create_report_column(
    p_id_report uuid,
    p_id_column uuid,
    p_display_seq integer,
    p_visible boolean,
    p_frozen boolean,
    p_width numeric,
    p_sort_order integer,
    p_sort_direction text,
    p_sort_nulls text,
    p_break_enabled boolean,
    p_break_order integer,
    p_break_sort text,
    p_break_sort_nulls text)
returns text
language plpgsql
as $$
declare
    v_id uuid;
begin
    insert into dg.t_dg_report_columns (id_report, id_column, display_seq, visible, frozen, width,
                                        sort_order, sort_direction, sort_nulls, break_order,
                                        break_enabled, break_sort, break_sort_nulls)
    values (p_id_report, p_id_column, p_display_seq, p_visible, p_frozen, p_width,
            p_sort_order, p_sort_direction, p_sort_nulls, p_break_order,
            p_break_enabled, p_break_sort, p_break_sort_nulls)
    returning id into v_id;
    return v_id::text;
end
$$;

-- Rewrites the column setting p_id.
create or replace procedure dg.p_update_report_column(
    p_id_column uuid,
    p_display_seq integer,
    p_visible boolean,
    p_frozen boolean,
    p_width numeric,
    p_sort_order integer,
    p_sort_direction text,
    p_sort_nulls text,
    p_id uuid,
    p_break_enabled boolean,
    p_break_order integer,
    p_break_sort text,
    p_break_sort_nulls text)
language plpgsql
as $$
begin
    update dg.t_dg_report_columns c
       set id_column = p_id_column,
           display_seq = p_display_seq,
           visible = p_visible,
           frozen = p_frozen,
           width = p_width,
           sort_order = p_sort_order,
           sort_direction = p_sort_direction,
           sort_nulls = p_sort_nulls,
           break_enabled = p_break_enabled,
           break_order = p_break_order,
           break_sort = p_break_sort,
           break_sort_nulls = p_break_sort_nulls
     where c.id = p_id;
end
$$;

-- Adds a filter to a grid report.
create or replace function dg.f_create_report_filter(
    p_id_report uuid,
    p_filter_type text,
    p_id_column uuid,
    p_operator text,
    p_expression1 text,
    p_enabled boolean,
    p_case_sensetive boolean,
    p_filter_name text,
    p_expression2 text)
returns text
language plpgsql
as $$
declare
    v_id uuid;
begin
    insert into dg.t_dg_report_filters (id_report, filter_type, filter_name, id_column, operator,
                                        expression1, expression2, enabled, case_sensetive)
    values (p_id_report, p_filter_type, p_filter_name, p_id_column, p_operator,
            p_expression1, p_expression2, p_enabled, p_case_sensetive)
    returning id into v_id;
    return v_id::text;
end
$$;

-- Rewrites the filter p_id_filter.
create or replace procedure dg.p_update_filter(
    p_id_filter uuid,
    p_filter_type text,
    p_id_column uuid,
    p_filter_name text,
    p_operator text,
    p_expression1 text,
    p_enabled boolean,
    p_case_sensetive boolean,
    p_expression2 text)
language plpgsql
as $$
begin
    update dg.t_dg_report_filters f
       set filter_type = p_filter_type,
           id_column = p_id_column,
           filter_name = p_filter_name,
           operator = p_operator,
           expression1 = p_expression1,
           expression2 = p_expression2,
           enabled = p_enabled,
           case_sensetive = p_case_sensetive
     where f.id = p_id_filter;
end
$$;

-- Adds a highlight rule to a grid report.
create or replace function dg.f_create_report_highlight(
    p_id_report uuid,
    p_seq integer,
    p_name text,
    p_cond_type text,
    p_enabled boolean,
    p_id_column uuid,
    p_background_color text,
    p_text_color text,
    p_cond_id_column uuid,
    p_cond_operator text,
    p_condition_expression1 text,
    p_condition_expression2 text,
    p_cond_case_sensitive boolean)
returns text
language plpgsql
as $$
declare
    v_id uuid;
begin
    insert into dg.t_dg_report_highlights (id_report, seq, name, id_column, background_color,
                                           text_color, cond_type, cond_id_column, cond_operator,
                                           cond_case_sensitive, condition_expression1,
                                           condition_expression2, enabled)
    values (p_id_report, p_seq, p_name, p_id_column, p_background_color,
            p_text_color, p_cond_type, p_cond_id_column, p_cond_operator,
            p_cond_case_sensitive, p_condition_expression1,
            p_condition_expression2, p_enabled)
    returning id into v_id;
    return v_id::text;
end
$$;

-- Rewrites the highlight rule p_id.
create or replace procedure dg.p_update_highlight(
    p_id uuid,
    p_seq integer,
    p_name text,
    p_cond_type text,
    p_enabled boolean,
    p_id_column uuid,
    p_background_color text,
    p_text_color text,
    p_cond_id_column uuid,
    p_cond_operator text,
    p_condition_expression1 text,
    p_condition_expression2 text,
    p_cond_case_sensitive boolean)
language plpgsql
as $$
begin
    update dg.t_dg_report_highlights h
       set seq = p_seq,
           name = p_name,
           cond_type = p_cond_type,
           enabled = p_enabled,
           id_column = p_id_column,
           background_color = p_background_color,
           text_color = p_text_color,
           cond_id_column = p_cond_id_column,
           cond_operator = p_cond_operator,
           condition_expression1 = p_condition_expression1,
           condition_expression2 = p_condition_expression2,
           cond_case_sensitive = p_cond_case_sensitive
     where h.id = p_id;
end
$$;

-- Makes a grid report the session's current report of a region (read back by
-- dg.f_get_current_report). A NULL report clears the choice; a NULL session
-- has nothing to record.
create or replace procedure dg.p_set_current_report(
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
        delete from dg.t_current_reports c
         where c.id_session = p_id_session
           and c.id_region = p_id_region;
        return;
    end if;
    insert into dg.t_current_reports (id_session, id_region, id_report)
    values (p_id_session, p_id_region, p_id_report)
    on conflict (id_session, id_region) do update set id_report = excluded.id_report;
end
$$;

-- The session's current grid report of a region, as id text. The report made
-- current counts while the session may see it (the region's primary report,
-- the user's private reports and the session's working copies); otherwise the
-- region's primary report. A region without any gives the empty text, never
-- NULL: the grid reads the result into a non-null field and treats the empty
-- text as "no report".
create or replace function dg.f_get_current_report(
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
      from dg.t_current_reports c
      join dg.t_dg_reports r on r.id = c.id_report
     where c.id_session = p_id_session
       and c.id_region = p_id_region
       and r.id_region = p_id_region
       and (r.id_session = p_id_session
            or (r.id_session is null and (r.report_type = 'PRIMARY' or r.app_user = v_user)));
    if v_id is not null then
        return v_id::text;
    end if;

    select r.id into v_id
      from dg.t_dg_reports r
     where r.id_region = p_id_region
       and r.report_type = 'PRIMARY'
       and r.id_session is null
     order by r.id_base nulls first, r.last_updated_on desc nulls last, r.id
     limit 1;
    return coalesce(v_id::text, '');
end
$$;

-- The builder's choice of a grid region's default report: the report must be
-- a permanent report of the region (neither a working copy nor derived from
-- one); it becomes the region's only "PRIMARY" report, the previous one
-- becomes "PRIVATE".
create or replace procedure dg.p_set_default_report(p_id_report text, p_id_region text)
language plpgsql
as $$
begin
    if not exists (
        select 1
          from dg.t_dg_reports r
         where r.id::text = p_id_report
           and r.id_region::text = p_id_region
           and r.id_base is null
           and r.id_session is null
    ) then
        raise exception 'Report % is not a saved report of grid region %', p_id_report, p_id_region
            using errcode = 'P0002';
    end if;
    update dg.t_dg_reports r
       set report_type = case when r.id::text = p_id_report then 'PRIMARY' else 'PRIVATE' end
     where r.id_region::text = p_id_region
       and r.id_base is null
       and r.id_session is null
       and (r.report_type = 'PRIMARY' or r.id::text = p_id_report);
end
$$;
