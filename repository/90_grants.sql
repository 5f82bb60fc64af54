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
