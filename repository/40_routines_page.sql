-- Routines of the page schema that the runtime calls.

-- Forgets what one session keeps about the regions of one page (the clear
-- code "CR" of a page request): the sort and paging state of its table
-- regions, its working copies of the page's interactive reports and data
-- grid reports, and which report it had chosen for each of those regions.
-- The regions then show as on a first visit. Item values of the page and
-- other sessions' state are left alone.
create or replace procedure page.p_clear_regions(p_id_page uuid, p_id_session bigint)
language plpgsql
as $$
begin
    -- per-region state rows are keyed by the region's id
    delete from app.t_session_values v
     using region.t_regions r
     where r.id = v.id_item
       and r.id_page = p_id_page
       and v.id_session = p_id_session;

    -- the session's choice of report per region
    delete from cmp.t_current_reports c
     using region.t_regions r
     where r.id = c.id_region
       and r.id_page = p_id_page
       and c.id_session = p_id_session;
    delete from dg.t_current_reports c
     using region.t_regions r
     where r.id = c.id_region
       and r.id_page = p_id_page
       and c.id_session = p_id_session;

    -- working copies carry id_session; templates, private reports and the
    -- grids' primary reports have none and stay
    delete from cmp.t_saved_reports s
     where s.id_session = p_id_session
       and (s.id_page = p_id_page
            or s.id_region in (select r.id from region.t_regions r where r.id_page = p_id_page));
    delete from dg.t_dg_reports g
     where g.id_session = p_id_session
       and (g.id_page = p_id_page
            or g.id_region in (select r.id from region.t_regions r where r.id_page = p_id_page));
end
$$;

-- The page's processes of one process point ("SHOW", "PROCESS" or "AJAX")
-- for one request name, in sequence order. A process without a request name
-- runs for every request; a NULL request name selects only those.
create or replace function page.get_processings(p_id_page uuid, p_process_point text, p_request_name text)
returns table (
    id uuid,
    process_name text,
    process_code text,
    input_parameters text[],
    output_parameters text[],
    accept_modal boolean,
    success_message text,
    error_message text,
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    commit_tx boolean,
    process_seq integer,
    id_source integer,
    id_auth bigint,
    modal_return_params text[]
)
language sql
stable
as $$
    select p.id,
           p.process_name,
           p.process_code,
           p.input_parameters,
           p.output_parameters,
           p.accept_modal,
           p.success_message,
           p.error_message,
           p.condition_type,
           p.condition_first,
           p.condition_first_input,
           p.condition_second,
           p.condition_second_input,
           p.commit_tx,
           p.process_seq,
           p.id_source,
           p.id_auth,
           p.modal_return_params
      from page.t_page_processing p
     where p.id_page = p_id_page
       and p.process_point = p_process_point
       and (p.request_name = p_request_name or p.request_name is null)
     order by p.process_seq, p.id
$$;

-- The page's REST calls of one process point for one request name, in
-- sequence order; rows are selected as by page.get_processings.
create or replace function page.get_rest_calls(p_id_page uuid, p_process_point text, p_request_name text)
returns table (
    id uuid,
    id_source integer,
    rest_name text,
    rest_seq integer,
    url_address text,
    http_method text,
    http_headers json,
    query_params json,
    payload_type text,
    payload_params json,
    payload_source text,
    payload_source_input text[],
    resp_type text,
    resp_params json,
    resp_source text,
    resp_source_input json,
    resp_output text[],
    success_message text,
    error_message text,
    accept_modal boolean,
    commit_tx boolean,
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    id_auth bigint,
    modal_return_params text[]
)
language sql
stable
as $$
    select r.id,
           r.id_source,
           r.rest_name,
           r.rest_seq,
           r.url_address,
           r.http_method,
           r.http_headers,
           r.query_params,
           r.payload_type,
           r.payload_params,
           r.payload_source,
           r.payload_source_input,
           r.resp_type,
           r.resp_params,
           r.resp_source,
           r.resp_source_input,
           r.resp_output,
           r.success_message,
           r.error_message,
           r.accept_modal,
           r.commit_tx,
           r.condition_type,
           r.condition_first,
           r.condition_first_input,
           r.condition_second,
           r.condition_second_input,
           r.id_auth,
           r.modal_return_params
      from page.t_page_rest_calls r
     where r.id_page = p_id_page
       and r.process_point = p_process_point
       and (r.request_name = p_request_name or r.request_name is null)
     order by r.rest_seq, r.id
$$;
