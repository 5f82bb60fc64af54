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

-- The text of a copied row with the references to the copied page's items
-- renamed, given the names of the source's items as regular-expression
-- alternations: p_tails holds what follows "P<old>_" in the names that
-- carry the source's prefix (p_old_prefix), p_bare the other names (NULL:
-- none of that kind). A prefixed name is renamed wherever it stands as a
-- whole word: "P1_X" never touches "P10_X", "P1_XY" or "AP1_X". A bare name
-- ("X") is too common a word to rename everywhere: only as a substitution
-- ("&X."), as a bind (":X"), and in a column that holds item names
-- (p_slot) as the whole value or one element of a comma-separated list;
-- a bare name that is also a column of one of the page's grids is left to
-- the grid (page.f_copy leaves it out of p_bare).
-- Item names are case-sensitive, as the session values they key.
create or replace function page.f_copy_rename(p_text text, p_slot boolean, p_bare text, p_tails text,
                                              p_old_prefix text, p_new_prefix text)
returns text
language plpgsql
immutable
as $$
declare
    v_out text := p_text;
begin
    if v_out is null then
        return null;
    end if;
    -- bare names first: a bare name that looks like a prefixed name of the
    -- copy (the source's item "P2_X" copied to page 2) is not renamed twice
    if p_bare is not null then
        v_out := regexp_replace(v_out, '(&|(?<![:A-Za-z0-9_$]):)(' || p_bare || ')(?![A-Za-z0-9_$])',
                                '\1' || p_new_prefix || '\2', 'g');
        if p_slot then
            v_out := regexp_replace(v_out, '(^|,)(\s*)(' || p_bare || ')(\s*)(?=,|$)',
                                    '\1\2' || p_new_prefix || '\3\4', 'g');
        end if;
    end if;
    if p_tails is not null then
        v_out := regexp_replace(v_out, '(?<![A-Za-z0-9_$])' || p_old_prefix || '(' || p_tails || ')(?![A-Za-z0-9_$])',
                                p_new_prefix || '\1', 'g');
    end if;
    return v_out;
end
$$;

-- One row of a page copy (page.f_copy) as json: a value that is the key of
-- a copied row becomes the copy's key (p_map), an item's name its copy's
-- name (p_names), the audit columns name the copy's author and time, and
-- every text, list element and json setting is renamed by
-- page.f_copy_rename. p_types holds the type of every column of the table.
create or replace function page.f_copy_row(p_table regclass, p_row json, p_map jsonb, p_types jsonb, p_names jsonb,
                                           p_bare text, p_tails text, p_old_prefix text, p_new_prefix text,
                                           p_created_by text)
returns json
language sql
stable
as $$
    select json_object_agg(
               e.key,
               case
                   when e.key = 'created_by' then to_json(p_created_by)
                   when e.key = 'created_on' then to_json(current_timestamp::timestamp)
                   when e.key in ('last_updated_by', 'last_updated_on') then 'null'::json
                   when json_typeof(e.value) = 'string' and p_map ? (e.value #>> '{}')
                       then to_json(p_map ->> (e.value #>> '{}'))
                   when p_table = 'item.t_page_items'::regclass and e.key = 'name' and json_typeof(e.value) = 'string'
                       then to_json(p_names ->> (e.value #>> '{}'))
                   when p_types ->> e.key in ('text', 'character varying') and json_typeof(e.value) = 'string'
                       then to_json(page.f_copy_rename(e.value #>> '{}', e.key ~ s.slot, p_bare, p_tails,
                                                       p_old_prefix, p_new_prefix))
                   when p_types ->> e.key in ('text[]', 'character varying[]') and json_typeof(e.value) = 'array'
                       then (select coalesce(json_agg(case
                                                 when json_typeof(a.v) <> 'string' then a.v
                                                 when p_map ? (a.v #>> '{}') then to_json(p_map ->> (a.v #>> '{}'))
                                                 else to_json(page.f_copy_rename(a.v #>> '{}', e.key ~ s.slot, p_bare,
                                                                                 p_tails, p_old_prefix, p_new_prefix))
                                             end order by a.n), '[]')
                               from json_array_elements(e.value) with ordinality a(v, n))
                   when p_types ->> e.key in ('json', 'jsonb') and json_typeof(e.value) <> 'null'
                       then page.f_copy_rename(e.value::text, false, p_bare, p_tails, p_old_prefix, p_new_prefix)::json
                   else e.value
               end)
      from json_each(p_row) e
     -- the columns that hold item names: inputs and outputs of code, items
     -- a column or tree hands its value to, the item a condition, validation
     -- or default names, the elements that trigger a dynamic action
     cross join (select '(_input|_output|_parameters|_params|_item)$|^trigger_element$'
                        '|^(condition|validation|read_only)_(first|second)$|^default_value$' as slot) s
$$;

-- Copies page p_id as page p_num named p_name, with every row that belongs
-- to its components: the tables that hang off the page through "on delete
-- cascade" keys, as its export takes them (export.tree_children: the
-- settings rows of every region kind, chart series, grid processes, the
-- default saved reports and the grids' primary reports with their
-- conditions, columns, filters and highlights, a login page's
-- authentications), without the sessions' rows. Each copied row gets a new
-- id, and every reference to a copied row (parents, a region's settings row
-- that shares the region's id, a validation's item) points at the copy of
-- that row; references to anything else stay. The copy's items are renamed
-- so that they do not clash with the source's: "P<old>_X" becomes
-- "P<new>_X", any other name is prefixed "P<new>_"; the copied texts, lists
-- and settings that name a renamed item name the copy's item instead
-- (page.f_copy_rename). The copy is filed in the source's folder. Returns
-- the copy's id as text. One statement: on any failure nothing is written.
create or replace function page.f_copy(p_id uuid, p_name text, p_num integer, p_created_by text)
returns text
language plpgsql
as $$
declare
    v_src page.t_pages;
    v_new uuid := gen_random_uuid();
    v_old_prefix text;
    v_new_prefix text := 'P' || p_num::text || '_';
    v_names jsonb;
    v_bare text;
    v_tails text;
    v_tables regclass[] := array['page.t_pages'::regclass];
    v_order regclass[] := '{}';
    v_left regclass[];
    v_fk record;
    v_tbl regclass;
    v_page_col text;
    v_where text;
    v_pk text;
    v_types jsonb;
    v_rows json;
    v_map jsonb;
    v_rename jsonb;
    v_ready regclass[];
    i integer := 1;
begin
    select * into v_src from page.t_pages where id = p_id;
    if not found then
        raise exception 'Source page not found';
    end if;
    v_old_prefix := 'P' || v_src.page_num::text || '_';

    -- the copy's name of every named item, and the source's names as the
    -- alternations of page.f_copy_rename, longest first
    select jsonb_object_agg(i.name,
                            case when starts_with(i.name, v_old_prefix)
                                 then v_new_prefix || substr(i.name, length(v_old_prefix) + 1)
                                 else v_new_prefix || i.name end)
      into v_names
      from item.t_page_items i
     where i.id_page = p_id and i.name is not null;
    v_names := coalesce(v_names, '{}');
    select string_agg(regexp_replace(substr(k, length(v_old_prefix) + 1), '([^A-Za-z0-9_])', '\\\1', 'g'), '|'
                      order by length(k) desc, k)
      into v_tails
      from jsonb_object_keys(v_names) k
     where starts_with(k, v_old_prefix) and length(k) > length(v_old_prefix);
    select string_agg(regexp_replace(k, '([^A-Za-z0-9_])', '\\\1', 'g'), '|' order by length(k) desc, k)
      into v_bare
      from jsonb_object_keys(v_names) k
     where not starts_with(k, v_old_prefix) and k <> ''
       -- a grid's code and validations name its columns bare too
       and k not in (select c.column_name from dg.t_dg_columns c
                      where c.id_page = p_id and c.column_name is not null);

    insert into page.t_pages (id, page_num, page_name, is_public, page_protection, page_mode, id_auth,
                              javascript_code, inline_css, javascript_file_urls, css_file_urls, modal_width,
                              id_group, created_by, created_on)
    values (v_new, p_num, p_name, v_src.is_public, v_src.page_protection, v_src.page_mode, v_src.id_auth,
            page.f_copy_rename(v_src.javascript_code, false, v_bare, v_tails, v_old_prefix, v_new_prefix),
            page.f_copy_rename(v_src.inline_css, false, v_bare, v_tails, v_old_prefix, v_new_prefix),
            v_src.javascript_file_urls, v_src.css_file_urls, v_src.modal_width, v_src.id_group, p_created_by,
            current_timestamp);
    v_map := jsonb_build_object(p_id::text, v_new::text);

    -- the page's tree, as the export walks it
    while i <= cardinality(v_tables) loop
        for v_fk in select * from export.tree_children(v_tables[i], 'page.t_pages', v_tables, export.tree_skip()) loop
            if v_fk.child <> all (v_tables) then
                v_tables := v_tables || v_fk.child;
            end if;
        end loop;
        i := i + 1;
    end loop;

    -- a table after every other table of the tree it refers to, so that each
    -- reference finds its row written; a table's references to its own rows
    -- (a region's parent) are checked at the end of the one statement that
    -- writes them all, whatever their order
    v_left := v_tables[2:];
    while cardinality(v_left) > 0 loop
        select coalesce(array_agg(t order by array_position(v_left, t)), '{}') into v_ready
          from unnest(v_left) t
         where not exists (select 1 from pg_constraint c
                            where c.contype = 'f' and c.conrelid = t and c.confrelid <> t
                              and c.confrelid::regclass = any (v_left));
        if cardinality(v_ready) = 0 then
            raise exception 'The tables of page % refer to each other in a cycle: %', v_src.page_num, v_left;
        end if;
        v_order := v_order || v_ready;
        v_left := array(select t from unnest(v_left) t where t <> all (v_ready));
    end loop;

    foreach v_tbl in array v_order loop
        -- a table that names the page holds the page's rows (the sessions'
        -- own excepted); the others hang under copied rows only
        select a.attname into v_page_col
          from pg_constraint c
          join pg_attribute a on a.attrelid = c.conrelid and a.attnum = c.conkey[1]
         where c.contype = 'f' and c.conrelid = v_tbl and c.confrelid = 'page.t_pages'::regclass
         order by c.conname
         limit 1;
        if found then
            v_where := format('%I = %L', v_page_col, p_id);
        else
            select format('(%s) and %s',
                          string_agg(format('%I is not null', a.attname), ' or '),
                          string_agg(format('(%I is null or $1 ? %I::text)', a.attname, a.attname), ' and '))
              into v_where
              from pg_constraint c
              join pg_attribute a on a.attrelid = c.conrelid and a.attnum = c.conkey[1]
             where c.contype = 'f' and c.confdeltype = 'c' and c.conrelid = v_tbl
               and c.confrelid::regclass = any (v_tables);
        end if;
        v_where := v_where || ' and ' || export.row_filter(v_tbl);
        v_pk := (export.key_columns(v_tbl))[1];
        select jsonb_object_agg(a.attname, format_type(a.atttypid, a.atttypmod)) into v_types
          from pg_attribute a
         where a.attrelid = v_tbl and a.attnum > 0 and not a.attisdropped;

        -- new keys first, so that references between the table's own rows
        -- map too; a key already mapped (a region's settings row) keeps it
        execute format('select coalesce(jsonb_object_agg(%I::text, gen_random_uuid()::text), ''{}'') from %s where %s',
                       v_pk, v_tbl, v_where)
           into v_rename using v_map;
        v_map := v_rename || v_map;

        -- rows as json, not jsonb, so that json columns keep their text
        execute format('select json_agg(page.f_copy_row(%L, to_json(s), $1, $2, $3, $4, $5, $6, $7, $8)) '
                       'from %s s where %s',
                       v_tbl, v_tbl, v_where)
           into v_rows
          using v_map, v_types, v_names, v_bare, v_tails, v_old_prefix, v_new_prefix, p_created_by;
        if v_rows is not null then
            execute format('insert into %1$s select * from json_populate_recordset(null::%1$s, $1)', v_tbl)
              using v_rows;
        end if;
    end loop;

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
-- regions, which no key ties to the page. The metadata version's row is
-- taken first (50_meta_version.sql), so that a save or a copy of the page
-- under way ends before and one that comes later finds no page; then the
-- page's components' lock (app.p_hold_components), so that the runtime's
-- writes to the page end before and later ones find it gone.
create or replace procedure page.p_delete_page(p_id uuid)
language plpgsql
as $$
begin
    call app.p_hold_components(p_id);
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
