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

-- Routines of the builder's pages and page tree.

-- Creates a page and returns its id as text. A taken page number fails on
-- the table's unique key.
create or replace function page.f_create_page(p_page_num integer, p_page_mode text, p_page_name text,
                                              p_created_by text)
returns text
language plpgsql
as $$
declare
    v_id uuid;
begin
    insert into page.t_pages (page_num, page_name, page_mode, created_by, created_on)
    values (p_page_num, p_page_name, p_page_mode, p_created_by, current_timestamp)
    returning id into v_id;
    return v_id::text;
end
$$;

-- Copies page p_id as page p_num named p_name, with every component of the
-- dictionary's types: each copied row gets a new id, and every reference to
-- a row of the source page (parents, a region's settings row that shares the
-- region's id, a validation's item) points at the copy of that row. The
-- copy's items are renamed so that they do not clash with the source's:
-- "P<old>_X" becomes "P<new>_X", any other name is prefixed "P<new>_". The
-- copy is filed in the source's folder. Returns the copy's id as text.
create or replace function page.f_copy(p_id uuid, p_name text, p_num integer, p_created_by text)
returns text
language plpgsql
as $$
declare
    v_src page.t_pages;
    v_new uuid := gen_random_uuid();
    v_map jsonb;
    c record;
    r jsonb;
    v_src_row json;
    v_row json;
    v_old_prefix text;
    v_new_prefix text := 'P' || p_num::text || '_';
begin
    select * into v_src from page.t_pages where id = p_id;
    if not found then
        raise exception 'Source page not found';
    end if;
    v_old_prefix := 'P' || v_src.page_num::text || '_';

    insert into page.t_pages (id, page_num, page_name, is_public, page_protection, page_mode, id_auth,
                              javascript_code, inline_css, javascript_file_urls, css_file_urls, modal_width,
                              id_group, created_by, created_on)
    values (v_new, p_num, p_name, v_src.is_public, v_src.page_protection, v_src.page_mode, v_src.id_auth,
            v_src.javascript_code, v_src.inline_css, v_src.javascript_file_urls, v_src.css_file_urls,
            v_src.modal_width, v_src.id_group, p_created_by, current_timestamp);

    -- the new id of every row of the source page, whatever its type; a
    -- settings row that shares its region's id maps with the region
    v_map := jsonb_build_object(p_id::text, v_new::text);
    for c in
        select t.table_name, t.pk_column, t.page_id_column
          from ds.t_components t
         where t.page_id_column is not null
         order by t.display_sequence, t.name
    loop
        execute format('select coalesce(jsonb_object_agg(k, gen_random_uuid()::text), ''{}'') '
                       'from (select distinct %I::text as k from %s where %I = $1) s',
                       c.pk_column, c.table_name::regclass, c.page_id_column)
           into r using p_id;
        -- keys already mapped (a region's settings row) keep their first id
        v_map := r || v_map;
    end loop;

    for c in
        select t.table_name, t.pk_column, t.page_id_column
          from ds.t_components t
         where t.page_id_column is not null
         order by t.display_sequence, t.name
    loop
        -- rows as json, not jsonb, so that json columns keep their text
        for v_src_row in execute format('select to_json(s) from %s s where %I = $1',
                                        c.table_name::regclass, c.page_id_column) using p_id
        loop
            select json_object_agg(e.key,
                                   case
                                       when e.key in ('created_by', 'created_on', 'last_updated_by', 'last_updated_on')
                                           then case e.key
                                                    when 'created_by' then to_json(p_created_by)
                                                    when 'created_on' then to_json(current_timestamp::timestamp)
                                                    else 'null'::json
                                                end
                                       when json_typeof(e.value) = 'string' and v_map ? (e.value #>> '{}')
                                           then to_json(v_map ->> (e.value #>> '{}'))
                                       else e.value
                                   end)
              into v_row
              from json_each(v_src_row) e;
            execute format('insert into %1$s select * from json_populate_record(null::%1$s, $1)',
                           c.table_name::regclass)
              using v_row;
        end loop;
    end loop;

    update item.t_page_items
       set name = case
                      when starts_with(name, v_old_prefix) then v_new_prefix || substr(name, length(v_old_prefix) + 1)
                      else v_new_prefix || name
                  end
     where id_page = v_new
       and name is not null;

    insert into page.t_folder_pages (id_page, id_folder, page_seq, created_by)
    select v_new, fp.id_folder, fp.page_seq, p_created_by
      from page.t_folder_pages fp
     where fp.id_page = p_id;

    return v_new::text;
end
$$;

-- Files page number p_page_num under folder p_id_folder (-1: the top of the
-- tree) at sequence p_seq, moving it out of any other folder.
create or replace procedure page.p_add_page_to_folder(p_id_folder integer, p_page_num integer, p_user text,
                                                      p_seq integer)
language plpgsql
as $$
declare
    v_page uuid;
begin
    select id into v_page from page.t_pages where page_num = p_page_num;
    if not found then
        raise exception 'Page not found';
    end if;
    if p_id_folder is null
       or (p_id_folder <> -1 and not exists (select 1 from page.t_folders where id = p_id_folder)) then
        raise exception 'Folder % not found', coalesce(p_id_folder::text, 'NULL');
    end if;
    insert into page.t_folder_pages (id_page, id_folder, page_seq, created_by, created_on)
    values (v_page, p_id_folder, p_seq, p_user, current_timestamp)
    on conflict (id_page) do update
       set id_folder = excluded.id_folder,
           page_seq = excluded.page_seq,
           created_by = excluded.created_by,
           created_on = excluded.created_on;
end
$$;

-- Deletes a page with its components (through the page keys), its lock and
-- its place in the tree, and the session values kept under its items and
-- regions, which no key ties to the page.
create or replace procedure page.p_delete_page(p_id uuid)
language plpgsql
as $$
begin
    delete from app.t_session_values v
     where v.id_item in (select i.id from item.t_page_items i where i.id_page = p_id
                         union all
                         select r.id from region.t_regions r where r.id_page = p_id);
    delete from page.t_pages where id = p_id;
end
$$;

-- Locks a page for p_user. A page locked by another user stays theirs
-- ("Page is locked by <user>"); the holder locking again renews the lock
-- and its comment.
create or replace procedure page.p_lock(p_user text, p_id_page uuid, p_comment text)
language plpgsql
as $$
declare
    v_holder text;
begin
    -- one locker at a time per page
    perform 1 from page.t_pages where id = p_id_page for update;
    if not found then
        raise exception 'Page not found';
    end if;
    select locked_by into v_holder from page.t_page_locks where id_page = p_id_page;
    if found and v_holder is distinct from p_user then
        raise exception 'Page is locked by %', v_holder;
    end if;
    insert into page.t_page_locks (id_page, locked_by, locked_on, lock_comment)
    values (p_id_page, p_user, current_timestamp, p_comment)
    on conflict (id_page) do update
       set locked_on = excluded.locked_on,
           lock_comment = excluded.lock_comment;
end
$$;

-- Unlocks a page. Only the holder or an ADMIN may ("Page is locked by
-- <user>" otherwise); a page without a lock stays as it is.
create or replace procedure page.p_unlock(p_user text, p_id_page uuid)
language plpgsql
as $$
declare
    v_holder text;
begin
    select locked_by into v_holder from page.t_page_locks where id_page = p_id_page for update;
    if not found then
        return;
    end if;
    if v_holder is distinct from p_user
       and not exists (select 1 from app.t_app_users u
                        where upper(u.user_name) = upper(p_user) and u.user_role = 'ADMIN') then
        raise exception 'Page is locked by %', v_holder;
    end if;
    delete from page.t_page_locks where id_page = p_id_page;
end
$$;

-- Deletes a folder; its sub-folders and pages move up to its parent. An id
-- without a folder changes nothing.
create or replace procedure page.p_delete_folder(p_id integer)
language plpgsql
as $$
declare
    v_parent integer;
begin
    select coalesce(id_parent, -1) into v_parent from page.t_folders where id = p_id for update;
    if not found then
        return;
    end if;
    update page.t_folders set id_parent = v_parent where id_parent = p_id;
    update page.t_folder_pages set id_folder = v_parent where id_folder = p_id;
    delete from page.t_folders where id = p_id;
end
$$;

-- Moves folder p_id under p_id_parent (-1: the top of the tree) at sequence
-- p_seq. A move into the folder itself or below it is refused, as is a
-- folder or parent that does not exist.
create or replace procedure page.p_move_folder(p_id integer, p_id_parent integer, p_seq integer)
language plpgsql
as $$
begin
    if not exists (select 1 from page.t_folders where id = p_id) then
        raise exception 'Folder % not found', coalesce(p_id::text, 'NULL');
    end if;
    if p_id_parent is null
       or (p_id_parent <> -1 and not exists (select 1 from page.t_folders where id = p_id_parent)) then
        raise exception 'Folder % not found', coalesce(p_id_parent::text, 'NULL');
    end if;
    if exists (with recursive below(id) as (
                   select p_id
                   union
                   select f.id from page.t_folders f join below b on f.id_parent = b.id)
               select 1 from below where id = p_id_parent) then
        raise exception 'A folder cannot be moved into itself or below it';
    end if;
    update page.t_folders set id_parent = p_id_parent, folder_seq = p_seq where id = p_id;
end
$$;
