-- Writing the runtime's debug log.

-- Stores one debug message. The runtime calls it on its pool, outside the
-- request's transaction, so each message is committed at once and survives a
-- rollback of the request. The last argument is the session's id as text (or
-- NULL); a text that is not a number is refused.
create or replace procedure debug.write(
    p_view_id bigint,
    p_logged_at timestamptz,
    p_message text,
    p_elapsed_seconds double precision,
    p_page_num integer,
    p_session text)
language plpgsql
as $$
begin
    insert into debug.t_log (view_id, logged_at, message, elapsed_seconds, page_num, id_session)
    values (p_view_id,
            p_logged_at,
            p_message,
            p_elapsed_seconds,
            p_page_num,
            p_session::bigint);
end
$$;
