-- Runtimes before this one kept each session's cookie among its values,
-- under the name SESSION, where whoever reads the repository could take it
-- and the session with it. The cookie is no longer stored
-- (app.p_set_session_items); this removes what was stored before.
delete from app.t_session_values where item_name = 'SESSION';
