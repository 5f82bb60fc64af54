-- Routines of the sessions, their values and cached authorization answers,
-- and the runtime's read of application processes.
--
-- Session rules:
-- - A session lives until its idle time-out or its life time-out passes,
--   whichever comes first. It starts with an idle time-out one hour ahead
--   (app.f_session_idle_interval) and a life time-out twelve hours ahead
--   (app.f_session_life_interval); every successful app.check_session moves
--   the idle time-out an hour forward again, never past the life time-out
--   (the runtime checks in its own statement, and moves the time-out only
--   when it is more than a minute behind).
--   A NULL time-out sets no limit of its kind.
-- - Runtime sessions (is_dev false) and builder sessions (is_dev true, made
--   with the extra argument true) are checked separately: the runtime's check
--   accepts only runtime sessions and the builder's check only builder
--   sessions, so a cookie of one server opens nothing on the other.
-- - Cookies are 32 random bytes as 64 hex characters; the repository keeps
--   only their SHA-256 digest (app.f_cookie_hash). Statements that look a
--   session up by cookie compare cookie_value = app.f_cookie_hash($1).
-- - Time stamps are UTC without time zone.

-- The digest under which a cookie is stored and looked up: lower-case hex
-- SHA-256 of the cookie's UTF-8 bytes. The repository is created with UTF-8
-- encoding, so the conversion is the identity and the result depends on the
-- argument alone.
create or replace function app.f_cookie_hash(p_cookie text)
returns text
language sql
immutable strict parallel safe
as $$
    select encode(sha256(convert_to(p_cookie, 'UTF8')), 'hex')
$$;

-- How long a session may stay unused.
create or replace function app.f_session_idle_interval()
returns interval
language sql
immutable parallel safe
as $$
    select interval '1 hour'
$$;

-- How long a session may last at most.
create or replace function app.f_session_life_interval()
returns interval
language sql
immutable parallel safe
as $$
    select interval '12 hours'
$$;

-- Creates a session and returns its cookie (the only copy: the row keeps the
-- digest). Called by the runtime as (user name, authentication type) and by
-- the builder with the extra argument true, which makes a builder session.
create or replace function app.f_create_session(
    p_user_name text,
    p_auth_type text,
    p_is_dev boolean default false)
returns text
language plpgsql
volatile
as $$
declare
    v_cookie text := encode(gen_random_bytes(32), 'hex');
    v_now timestamp := now() at time zone 'UTC';
begin
    insert into app.t_sessions (cookie_value, idle_timeout_on, life_timeout_on,
                                user_name, salt, auth_type, is_dev)
    values (app.f_cookie_hash(v_cookie),
            v_now + app.f_session_idle_interval(),
            v_now + app.f_session_life_interval(),
            p_user_name,
            gen_random_bytes(32),
            p_auth_type,
            coalesce(p_is_dev, false));
    return v_cookie;
end
$$;

-- True when the cookie names a live session of the caller's kind (runtime
-- sessions for (cookie), builder sessions for (cookie, true)); a live
-- session's idle time-out moves forward. Both servers call it outside their
-- request transactions, so the move is committed at once. The update takes
-- only a no-key lock on the row, which does not wait for the key-share locks
-- that requests writing the session's values hold.
create or replace function app.check_session(
    p_cookie text,
    p_is_dev boolean default false)
returns boolean
language plpgsql
volatile
as $$
declare
    v_now timestamp := now() at time zone 'UTC';
begin
    update app.t_sessions s
       set idle_timeout_on = case
                                 when s.idle_timeout_on is null then null
                                 else least(v_now + app.f_session_idle_interval(), s.life_timeout_on)
                             end
     where s.cookie_value = app.f_cookie_hash(p_cookie)
       and s.is_dev = coalesce(p_is_dev, false)
       and (s.idle_timeout_on is null or s.idle_timeout_on > v_now)
       and (s.life_timeout_on is null or s.life_timeout_on > v_now);
    return found;
end
$$;

-- The components' lock: what orders the runtime's writes that lock a page's
-- components (session values of its items, the table state, saved reports
-- and grid working copies of its regions, the page's cleared state) against
-- the builder's roads that delete them (the page save, page.p_delete_page,
-- the import and the Git checkout). Row locks cannot order them: a delete
-- waiting for a key-share lock lets new sharers pass, and the two sides take
-- their rows in opposite orders. A transaction-level advisory lock queues in
-- order: a waiting delete holds back the later writers.
--
-- Keys (the two-integer space, so never one of the one-bigint keys of the
-- session lock, -id, nor those the tests hold as gates; the first integer
-- is hashtext('app.components'), as other two-key locks take the hash of
-- their own name):
--   (hashtext('app.components'), 0)                  the application
--   (hashtext('app.components'), hashtext(page id))  one page (two pages
--                                                    may share a key: they
--                                                    are then ordered as one)
-- The runtime takes both shared, the application's first and the pages' in
-- key order (app.f_share_components), before its statement locks any row of
-- a component or of the state kept under one; only the session's own lock
-- and row (app.p_write_session_items), which no builder road takes, come
-- before it.
-- The builder takes the metadata version's row first, as every metadata
-- write does (50_meta_version.sql), then one of them exclusive: the page's
-- for a save or delete of one page, the application's for a script (import,
-- checkout) over any page (app.p_hold_components). No builder road holds
-- two of them, so no writer that takes pages one statement after another
-- waits in a cycle with a builder; and the runtime never waits for the
-- metadata version's row.
create or replace function app.f_share_components(p_pages uuid[])
returns void
language plpgsql
as $$
begin
    perform pg_advisory_xact_lock_shared(hashtext('app.components'), 0);
    perform pg_advisory_xact_lock_shared(hashtext('app.components'), k.key)
      from (select distinct hashtext(p::text) as key
              from unnest(p_pages) p
             where p is not null
             order by 1) k;
end
$$;

-- The builder's side of the components' lock (above): the metadata version's
-- row, then the page's key exclusive, or the application's for a NULL page.
create or replace procedure app.p_hold_components(p_id_page uuid)
language plpgsql
as $$
begin
    perform 1 from app.t_meta_version for update;
    perform pg_advisory_xact_lock(hashtext('app.components'),
                                  case when p_id_page is null then 0 else hashtext(p_id_page::text) end);
end
$$;

-- Writes what one request changed in the session's values over what is
-- stored: the values of p_set (name -> text) are set, the names of p_cleared
-- are removed, and every other value stays as it is, whatever request wrote
-- it. Table-state rows (NULL name) are left alone, and so is a session that
-- no longer exists. The value SESSION, the session's cookie, is never
-- stored (a row an older runtime stored goes): whoever holds it holds the
-- session, and the runtime sets it from the request.
--
-- Each value is linked to the page items of its name (id_item), one row per
-- item, so that clearing the state of any page that has such an item, and
-- the builder's rename or delete of one of them, find the value. A value
-- whose name is no page item keeps the link its rows already had to an item
-- that still exists (or none). Rows that already hold the wanted name, value
-- and link are not rewritten.
--
-- The items linked to hold a key-share lock until commit, taken under the
-- components' lock of their pages (app.f_share_components): the builder's
-- delete of one of them waits for this save and then takes its rows with it
-- (app.f_forget_session_values), or commits first, and then this save finds
-- the item gone. The pages are those of the items the set names name, and
-- of the items that the session's rows of the set or cleared names link to.
--
-- Saves of one session are serialised: of two requests that set one value,
-- the later save's stands.
create or replace procedure app.p_write_session_items(
    p_id_session bigint,
    p_set hstore,
    p_cleared text[])
language plpgsql
as $$
declare
    v_names text[];
    v_items uuid[];
    v_pages uuid[];
begin
    -- Negative keys: the token upkeep tasks take the positive session id.
    perform pg_advisory_xact_lock(-p_id_session);

    -- The key-share lock keeps the session from being deleted until commit.
    perform 1 from app.t_sessions s where s.id = p_id_session for key share;
    if not found then
        return;
    end if;

    v_names := array(select k from unnest(akeys(coalesce(p_set, ''::hstore))) k where k <> 'SESSION');
    select coalesce(array_agg(i.id), '{}'), coalesce(array_agg(i.id_page), '{}')
      into v_items, v_pages
      from item.t_page_items i
     where i.id in (select n.id
                      from item.t_page_items n
                     where n.name = any(array(select upper(g) from unnest(v_names) g))
                    union all
                    select v.id_item
                      from app.t_session_values v
                     where v.id_session = p_id_session
                       and (v.item_name = any(v_names) or v.item_name = any(p_cleared)));
    perform app.f_share_components(v_pages);
    select coalesce(array_agg(l.id), '{}')
      into v_items
      from (select i.id
              from item.t_page_items i
             where i.id = any(v_items)
             order by i.id
               for key share of i) l;

    with given as (
        select n as item_name, p_set -> n as item_value
          from unnest(v_names) n
    ),
    items as (
        select i.id, i.name from item.t_page_items i where i.id = any(v_items)
    ),
    wanted as (
        select g.item_name, g.item_value, i.id as id_item
          from given g
          join items i on i.name = upper(g.item_name)
        union
        select g.item_name, g.item_value, kept.id
          from given g
          left join app.t_session_values old
                 on old.id_session = p_id_session
                and old.item_name = g.item_name
          left join items kept on kept.id = old.id_item
         where not exists (select 1 from items i where i.name = upper(g.item_name))
    ),
    removed as (
        delete from app.t_session_values v
         where v.id_session = p_id_session
           and (v.item_name = any(v_names) or v.item_name = any(p_cleared) or v.item_name = 'SESSION')
           and not exists (select 1
                             from wanted w
                            where w.item_name = v.item_name
                              and w.item_value is not distinct from v.item_value
                              and w.id_item is not distinct from v.id_item)
    )
    insert into app.t_session_values (id_session, item_name, item_value, id_item)
    select p_id_session, w.item_name, w.item_value, w.id_item
      from wanted w
     where not exists (select 1
                         from app.t_session_values v
                        where v.id_session = p_id_session
                          and v.item_name = w.item_name
                          and v.item_value is not distinct from w.item_value
                          and v.id_item is not distinct from w.id_item);
end
$$;

-- Deletes the values of the session with the cookie p_cookie (its clear
-- text) kept under the items of page p_page_num, and returns their names:
-- under the page's components' lock (app.f_share_components), so that a
-- builder's delete of the page's items, which deletes those rows too, goes
-- wholly before or after.
create or replace function app.f_clear_page_state(p_page_num integer, p_cookie text)
returns setof text
language plpgsql
as $$
declare
    v_page uuid := utils.f_page_id(p_page_num);
begin
    perform app.f_share_components(array[v_page]);
    return query
    delete from app.t_session_values v
     using app.t_sessions s, item.t_page_items i
     where s.cookie_value = app.f_cookie_hash(p_cookie)
       and v.id_session = s.id
       and v.id_item = i.id
       and i.id_page = v_page
    returning v.item_name;
end
$$;

-- Replaces the session's values by the given ones (name -> text): afterwards
-- the rows with a name are exactly these pairs, written as
-- app.p_write_session_items writes them. The builder saves its sessions
-- so, as the runtimes of earlier releases did.
create or replace procedure app.p_set_session_items(
    p_values hstore,
    p_id_session bigint)
language plpgsql
as $$
declare
    v_cleared text[];
begin
    -- The lock first, so that the names read are those no other save changes.
    perform pg_advisory_xact_lock(-p_id_session);
    v_cleared := array(select v.item_name
                         from app.t_session_values v
                        where v.id_session = p_id_session
                          and v.item_name is not null
                          and not (v.item_name = any(akeys(coalesce(p_values, ''::hstore)))));
    call app.p_write_session_items(p_id_session, p_values, v_cleared);
end
$$;

-- The session values kept under components that are deleted: those of page
-- items and the table state of regions (id_item). They go in the deleting
-- statement, whatever deleted the component (the builder's save, a page
-- delete through the keys, a developer's script), also those a request
-- wrote while the delete waited for its key-share lock
-- (app.p_write_session_items). Definer's rights: developers' scripts delete
-- components without being allowed to write session values.
create or replace function app.f_forget_session_values()
returns trigger
language plpgsql
security definer
set search_path = pg_catalog
as $$
begin
    delete from app.t_session_values v
     where v.id_item in (select g.id from gone g);
    return null;
end
$$;

revoke all on function app.f_forget_session_values() from public;

create or replace trigger t_session_values_gone_tg
    after delete on item.t_page_items
    referencing old table as gone
    for each statement execute function app.f_forget_session_values();
create or replace trigger t_session_values_gone_tg
    after delete on region.t_regions
    referencing old table as gone
    for each statement execute function app.f_forget_session_values();

-- Ends a session; its values, cached answers, token row and report working
-- copies go with it (foreign keys on delete cascade). An unknown id is no error.
create or replace procedure app.p_delete_session(p_id_session bigint)
language plpgsql
as $$
begin
    delete from app.t_sessions s where s.id = p_id_session;
end
$$;

-- Removes expired sessions (idle or life time-out passed) with everything
-- they own. The runtime calls it every minute with a one-minute deadline, so
-- one call removes at most 10000 sessions and skips rows that a running
-- request still holds; the next call takes the rest.
create or replace procedure app.job_delete_sessions()
language plpgsql
as $$
declare
    v_now timestamp := now() at time zone 'UTC';
begin
    delete from app.t_sessions s
     where s.id in (select x.id
                      from app.t_sessions x
                     where x.idle_timeout_on <= v_now
                        or x.life_timeout_on <= v_now
                     limit 10000
                       for update skip locked);
end
$$;

-- Keeps one authorization answer of a session, replacing an earlier answer
-- under the same key (scheme, component kind, component id; NULLs equal). A
-- session that no longer exists keeps nothing.
create or replace procedure app.p_set_session_auth(
    p_id_session bigint,
    p_id_authz bigint,
    p_result boolean,
    p_cmp_type text,
    p_cmp_id text)
language plpgsql
as $$
begin
    perform 1 from app.t_sessions s where s.id = p_id_session for key share;
    if not found then
        return;
    end if;

    insert into app.t_session_authz (id_session, id_authz, cmp_type, cmp_id, result)
    values (p_id_session, p_id_authz, p_cmp_type, p_cmp_id, p_result)
    on conflict (id_session, id_authz, cmp_type, cmp_id)
    do update set result = excluded.result;
end
$$;

-- The application processes of a process point ("SHOW", "PROCESS", "AJAX")
-- for a request: those without a request name run for every request, those
-- with one only when it equals the request (so a NULL request gets only the
-- former). Ordered by process_seq.
create or replace function app.get_processings(
    p_process_type text,
    p_request_name text)
returns table (
    id text,
    process_name text,
    process_code text,
    input_parameters text[],
    output_parameters text[],
    error_message text,
    condition_type text,
    condition_first text,
    condition_first_input text[],
    condition_second text,
    condition_second_input text[],
    commit_tx boolean,
    process_seq integer,
    id_source integer,
    id_auth bigint)
language sql
stable
as $$
    select p.id::text,
           p.process_name,
           p.process_code,
           p.input_parameters,
           p.output_parameters,
           p.error_message,
           p.condition_type,
           p.condition_first,
           p.condition_first_input,
           p.condition_second,
           p.condition_second_input,
           p.commit_tx,
           p.process_seq,
           p.id_source,
           p.id_auth
      from app.t_app_processing p
     where p.process_type = p_process_type
       and (p.request_name is null or p.request_name = p_request_name)
     order by p.process_seq, p.id
$$;

-- Builder users.
--
-- Rules:
-- - User names are stored upper case, so that a user made as "jsmith" is the
--   one a directory or OpenID Connect login of "jsmith" finds; a login names
--   the user in any case.
-- - Passwords are kept only as bcrypt hashes (crypt(password,
--   app.f_password_salt())) and never leave these routines.
-- - Deleting or locking a user ends that user's builder sessions.

-- The salt of a new password hash: bcrypt at cost 10. A stored hash keeps
-- the cost it was made with, and crypt() reads it from the hash, so hashes of
-- a lower cost still verify.
create or replace function app.f_password_salt()
returns text
language sql
volatile
as $$
    select gen_salt('bf', 10)
$$;

-- The custom login of the builder: on success (true, the cookie of a new
-- builder session); otherwise (false, the refusal). An unknown name, a wrong
-- password and a user without a password get one and the same refusal, and
-- take the same hashing work, so that the answer does not tell which names
-- exist. A locked user is refused once the password is right.
create or replace function app.f_login_user(
    p_login text,
    p_password text)
returns table (success boolean, result text)
language plpgsql
volatile
as $$
declare
    v_user app.t_app_users%rowtype;
    v_hash text;
begin
    select * into v_user
      from app.t_app_users u
     where upper(u.user_name) = upper(p_login);
    -- a fresh salt stands in for a missing hash: the same work, never a match
    v_hash := coalesce(v_user.password_hash, app.f_password_salt());
    if v_user.id_user is null or v_user.password_hash is null or p_password is null
       or crypt(coalesce(p_password, ''), v_hash) <> v_hash then
        return query select false, 'Wrong user name or password'::text;
        return;
    end if;
    if v_user.account_locked then
        return query select false, 'User account is locked'::text;
        return;
    end if;
    return query select true, app.f_create_session(v_user.user_name, 'CUSTOM', true);
end
$$;

-- Creates a builder user; the name is stored upper case, the password (when
-- given) as a bcrypt hash.
create or replace procedure app.p_create_user(
    p_username text,
    p_first_name text,
    p_last_name text,
    p_email text,
    p_password text,
    p_locked boolean,
    p_role text)
language plpgsql
as $$
begin
    insert into app.t_app_users (user_name, first_name, last_name, email_address,
                                 account_locked, user_role, password_hash)
    values (upper(p_username), p_first_name, p_last_name, p_email,
            coalesce(p_locked, false), p_role,
            case when p_password is null then null else crypt(p_password, app.f_password_salt()) end);
end
$$;

-- Changes a builder user's names, e-mail, lock and role; a NULL password
-- keeps the stored hash. The user name is not changed.
create or replace procedure app.p_update_user(
    p_first_name text,
    p_last_name text,
    p_email text,
    p_password text,
    p_locked boolean,
    p_id integer,
    p_role text)
language plpgsql
as $$
begin
    update app.t_app_users u
       set first_name = p_first_name,
           last_name = p_last_name,
           email_address = p_email,
           account_locked = coalesce(p_locked, false),
           user_role = p_role,
           password_hash = case
                               when p_password is null then u.password_hash
                               else crypt(p_password, app.f_password_salt())
                           end
     where u.id_user = p_id;
end
$$;

-- Ends the builder sessions of a user that is deleted or locked.
create or replace function app.f_end_user_sessions()
returns trigger
language plpgsql
as $$
begin
    if tg_op = 'DELETE' or new.account_locked then
        delete from app.t_sessions s
         where s.is_dev
           and upper(s.user_name) = upper(old.user_name);
    end if;
    return null;
end
$$;

drop trigger if exists t_app_users_end_sessions_tg on app.t_app_users;
create trigger t_app_users_end_sessions_tg
    after delete or update of account_locked on app.t_app_users
    for each row execute function app.f_end_user_sessions();

-- The builder's writes of authorization schemes and application processes.
-- Each records the acting user.

create or replace procedure app.p_create_authorization(
    p_name text,
    p_source text,
    p_input text[],
    p_error text,
    p_id_source integer,
    p_created_by text,
    p_caching text,
    p_schema_type text)
language plpgsql
as $$
begin
    insert into app.t_authorization_schemes (name, source, input, error_message, id_source, caching,
                                             schema_type, created_by, created_on)
    values (p_name, p_source, p_input, p_error, p_id_source, p_caching, p_schema_type,
            p_created_by, current_timestamp);
end
$$;

create or replace procedure app.p_create_app_processing(
    p_process_seq integer,
    p_process_name text,
    p_process_type text,
    p_process_code text,
    p_request_name text,
    p_error_message text,
    p_input_parameters text[],
    p_output_parameters text[],
    p_condition_type text,
    p_condition_first text,
    p_condition_first_input text[],
    p_commit_tx boolean,
    p_id_source integer,
    p_created_by text,
    p_condition_second text)
language plpgsql
as $$
begin
    insert into app.t_app_processing (process_seq, process_name, process_type, process_code, request_name,
                                      error_message, input_parameters, output_parameters, condition_type,
                                      condition_first, condition_first_input, condition_second, commit_tx,
                                      id_source, created_by, created_on)
    values (p_process_seq, p_process_name, p_process_type, p_process_code, p_request_name,
            p_error_message, p_input_parameters, p_output_parameters, p_condition_type,
            p_condition_first, p_condition_first_input, p_condition_second, coalesce(p_commit_tx, false),
            p_id_source, p_created_by, current_timestamp);
end
$$;

create or replace procedure app.p_update_app_processing(
    p_process_seq integer,
    p_process_name text,
    p_process_type text,
    p_process_code text,
    p_request_name text,
    p_error_message text,
    p_input_parameters text[],
    p_output_parameters text[],
    p_condition_type text,
    p_condition_first text,
    p_condition_first_input text[],
    p_commit_tx boolean,
    p_id uuid,
    p_id_source integer,
    p_updated_by text,
    p_condition_second text)
language plpgsql
as $$
begin
    update app.t_app_processing p
       set process_seq = p_process_seq,
           process_name = p_process_name,
           process_type = p_process_type,
           process_code = p_process_code,
           request_name = p_request_name,
           error_message = p_error_message,
           input_parameters = p_input_parameters,
           output_parameters = p_output_parameters,
           condition_type = p_condition_type,
           condition_first = p_condition_first,
           condition_first_input = p_condition_first_input,
           condition_second = p_condition_second,
           commit_tx = coalesce(p_commit_tx, false),
           id_source = p_id_source,
           last_updated_by = p_updated_by,
           last_updated_on = current_timestamp
     where p.id = p_id;
end
$$;
