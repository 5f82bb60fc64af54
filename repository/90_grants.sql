-- Privileges of the servers' database role. The servers connect as the login
-- of config.json; granting it "dorv_repository" gives it what both servers use.
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'dorv_repository') then
    create role dorv_repository nologin;
  end if;
end
$$;

do $$
declare
  s text;
begin
  foreach s in array array['app', 'page', 'region', 'item', 'button', 'list', 'da', 'cmp', 'dg',
                           'ds', 'dict', 'export', 'utils', 'ver', 'debug']
  loop
    execute format('grant usage on schema %I to dorv_repository', s);
    execute format('grant select, insert, update, delete on all tables in schema %I to dorv_repository', s);
    execute format('grant usage, select on all sequences in schema %I to dorv_repository', s);
    execute format('grant execute on all functions in schema %I to dorv_repository', s);
    execute format('grant execute on all procedures in schema %I to dorv_repository', s);
  end loop;
end
$$;

-- Developers' scripts run as dorv_script (export.run_script): changes to the
-- application's component tables, nothing of the builder's users, the
-- sessions, their values and tokens, the debug rows or the dictionary.
do $$
declare
  s text;
  t regclass;
begin
  foreach s in array array['app', 'page', 'region', 'item', 'button', 'list', 'da', 'cmp', 'dg']
  loop
    execute format('grant usage on schema %I to dorv_script', s);
    if s <> 'app' then
      execute format('grant usage, select, update on all sequences in schema %I to dorv_script', s);
      execute format('grant select, insert, update, delete on all tables in schema %I to dorv_script', s);
    end if;
  end loop;
  -- In app only the components' tables and their own identity sequences.
  revoke all on all tables in schema app from dorv_script;
  revoke all on all sequences in schema app from dorv_script;
  foreach t in array array['app.t_app_processing', 'app.t_data_sources', 'app.t_authorization_schemes',
                           'app.t_auth_list', 'app.t_authentications', 'app.t_settings']::regclass[]
  loop
    execute format('grant select, insert, update, delete on %s to dorv_script', t);
    for s in
      select pg_get_serial_sequence(t::text, a.attname)
        from pg_attribute a
       where a.attrelid = t and a.attnum > 0 and not a.attisdropped
         and pg_get_serial_sequence(t::text, a.attname) is not null
    loop
      execute format('grant usage, select, update on sequence %s to dorv_script', s);
    end loop;
  end loop;
  revoke all on cmp.t_current_reports, dg.t_current_reports from dorv_script;
  revoke all on schema export from dorv_script;
  -- The runner belongs to the loading role like every other routine (a
  -- repository loaded before had given it to dorv_script, which a script
  -- could then drop). It takes dorv_script for the script, which the
  -- servers' role must therefore be able to take; the script's own
  -- definer function lives in the session's temporary schema.
  alter function export.run_script(text) owner to current_user;
  grant dorv_script to dorv_repository;
  execute format('grant temporary on database %I to dorv_script', current_database());
end
$$;
