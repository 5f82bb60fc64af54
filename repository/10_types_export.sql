-- The composite type that names one exportable component.
--
-- The builder sends lists of components to export.components as an
-- export.component[] value (a literal of row literals); the fields are the
-- columns of app.v_export_components in this order, all text, all nullable.
do $$
begin
    if not exists (
        select 1
          from pg_type t
          join pg_namespace n on n.oid = t.typnamespace
         where n.nspname = 'export'
           and t.typname = 'component'
    ) then
        create type export.component as (
            -- component type code: "PAGE", "LIST", "LIST_ITEM", "APP_ITEM", ...
            type text,
            -- the component's id as text (page number, numeric id, or text id)
            id text,
            name text,
            -- who changed it last
            author text,
            -- time of the last change, 'dd.mm.yyyy hh24:mi:ss'
            date text,
            folder text,
            subtype text
        );
    end if;
end
$$;
