-- Export of the application and its components as SQL scripts, and the one
-- way the builder runs such a script back (import, checkout, restore,
-- rollback).
--
-- A component's script is self-contained and re-runnable: its header lines
-- first, then SET CONSTRAINTS ALL DEFERRED, then for every table of the
-- component, from the component's own row down its "on delete cascade"
-- children (a page: regions, items, buttons, columns, default reports ...):
--   - a DELETE of the rows under the exported parents that the script does
--     not hold (children removed since are removed again),
--   - one upsert by primary key per row, every value a quoted literal with
--     its type (kept rows are updated in place),
--   - a SETVAL that moves each identity sequence past the ids written.
-- Rows of the builder's and the users' own state never belong to a
-- component: working copies (id_session set), private and public saved
-- reports (only default ones go along, and a kept region keeps the others),
-- page locks and folder links. Other components' tables (a list's entries,
-- say) are theirs alone.

-- The tables that are a component of their own, by type, with the column
-- that holds the component's id in app.v_export_components.
create or replace function export.component_table(p_type text, out tbl regclass, out key_col text)
language sql
stable
as $$
    select t.tbl::regclass, t.key_col
      from (values ('PAGE', 'page.t_pages', 'page_num'),
                   ('LIST', 'list.t_lists', 'id'),
                   ('LIST_ITEM', 'list.t_list_items', 'id'),
                   ('APP_ITEM', 'item.t_global_items', 'id'),
                   ('APP_PROCESS', 'app.t_app_processing', 'id'),
                   ('DATA_SOURCE', 'app.t_data_sources', 'id'),
                   ('AUTHORIZATION', 'app.t_authorization_schemes', 'id'),
                   ('AUTHENTICATION', 'app.t_auth_list', 'id')) as t(type, tbl, key_col)
     where t.type = p_type
$$;

-- Which rows of a table belong to the component that reaches it: a
-- condition on the table's own columns ('true' for every row).
create or replace function export.row_filter(p_table regclass)
returns text
language plpgsql
stable
as $$
declare
    v_cond text[] := array['true'];
begin
    if exists (select 1 from pg_attribute
                where attrelid = p_table and attname = 'id_session' and not attisdropped) then
        v_cond := v_cond || 'id_session is null'::text;
    end if;
    if exists (select 1 from pg_attribute
                where attrelid = p_table and attname = 'is_default' and not attisdropped) then
        v_cond := v_cond || 'is_default'::text;
    end if;
    if p_table = 'dg.t_dg_reports'::regclass then
        v_cond := v_cond || $c$report_type = 'PRIMARY'$c$::text;
    end if;
    return array_to_string(v_cond, ' and ');
end
$$;

-- The columns of a table as an SQL list (quoted names), and the expression
-- that writes one row's values as typed literals.
create or replace function export.column_list(p_table regclass, p_cols text[] default null)
returns text
language sql
stable
as $$
    select string_agg(quote_ident(a.attname), ', ' order by a.attnum)
      from pg_attribute a
     where a.attrelid = p_table and a.attnum > 0 and not a.attisdropped and a.attgenerated = ''
       and (p_cols is null or a.attname = any (p_cols))
$$;

create or replace function export.value_list_expr(p_table regclass, p_cols text[] default null)
returns text
language sql
stable
as $$
    select 'concat_ws('', '', '
           || string_agg(format('quote_nullable(%I::text) || %L', a.attname,
                                '::' || format_type(a.atttypid, a.atttypmod)),
                         ', ' order by a.attnum)
           || ')'
      from pg_attribute a
     where a.attrelid = p_table and a.attnum > 0 and not a.attisdropped and a.attgenerated = ''
       and (p_cols is null or a.attname = any (p_cols))
$$;

-- The primary key's columns of a table (empty for none).
create or replace function export.key_columns(p_table regclass)
returns text[]
language sql
stable
as $$
    select coalesce(array_agg(a.attname::text order by k.ord), '{}')
      from pg_constraint c
      cross join lateral unnest(c.conkey) with ordinality as k(attnum, ord)
      join pg_attribute a on a.attrelid = c.conrelid and a.attnum = k.attnum
     where c.conrelid = p_table and c.contype = 'p'
$$;

-- What the script of one table's rows needs besides the rows: the columns
-- as an SQL list, the primary key's columns (empty for none) and their
-- list, the assignments of an upsert, and the lines that move the identity
-- sequences past the ids written.
create or replace function export.table_shape(p_table regclass, out cols text, out keys text[], out key_list text,
                                              out updates text, out seq_lines text)
language plpgsql
stable
as $$
declare
    v_seq record;
begin
    cols := export.column_list(p_table);
    keys := export.key_columns(p_table);
    seq_lines := '';
    if cardinality(keys) > 0 then
        key_list := export.column_list(p_table, keys);
        select string_agg(format('%I = excluded.%I', a.attname, a.attname), ', ' order by a.attnum)
          into updates
          from pg_attribute a
         where a.attrelid = p_table and a.attnum > 0 and not a.attisdropped and a.attgenerated = ''
           and a.attname <> all (keys);
    end if;
    for v_seq in
        select a.attname, pg_get_serial_sequence(p_table::text, a.attname) as seq
          from pg_attribute a
         where a.attrelid = p_table and a.attidentity <> '' and not a.attisdropped
         order by a.attnum
    loop
        seq_lines := seq_lines
                     || format(E'select setval(%L, max(%I)) from %s having max(%I) >= (select last_value from %s);\n',
                               v_seq.seq, v_seq.attname, p_table, v_seq.attname, v_seq.seq);
    end loop;
end
$$;

-- The lines of one table's script, given its shape (export.table_shape):
-- the DELETE of the rows that `p_scope` holds beyond the keys `p_keep` of
-- the rows written (all of them when `p_keep` is null), and the texts
-- before and after the row literal of an upsert, which a query over many
-- rows takes as constants.
create or replace function export.delete_line(p_table regclass, p_scope text, p_keep text[], p_keys text[],
                                              p_key_list text)
returns text
language sql
stable
as $$
    select case when cardinality(p_keys) > 0
                then format(E'delete from %s where (%s)%s;\n', p_table, p_scope,
                            case when p_keep is null then ''
                                 else format(' and (%s) not in (%s)', p_key_list,
                                             array_to_string(p_keep, ', ')) end)
                else format(E'delete from %s where (%s);\n', p_table, p_scope) end
$$;

create or replace function export.upsert_ends(p_table regclass, p_cols text, p_keys text[], p_key_list text,
                                              p_updates text, out head text, out tail text)
language sql
stable
as $$
    select format('insert into %s (%s) overriding system value values ', p_table, p_cols),
           case when cardinality(p_keys) > 0
                then format(' on conflict (%s) do %s', p_key_list, coalesce('update set ' || p_updates, 'nothing'))
                else '' end
           || E';\n'
$$;

-- The expression that writes a row's primary key as the script's DELETE
-- lists it (null for a table without one).
create or replace function export.key_expr(p_table regclass, p_keys text[])
returns text
language sql
stable
as $$
    select case when cardinality(p_keys) > 0
                then format('format(%L, %s)', '(%s)', export.value_list_expr(p_table, p_keys))
                else 'null::text' end
$$;

-- The script of the rows of one table that `p_where` (a condition on the
-- table, its values already quoted) selects: upserts by primary key, in
-- the order of their text, after a DELETE of the rows that `p_scope` (the
-- rows the component owns in a target repository) holds and the script
-- does not; then, when there are rows, the sequence lines. One statement,
-- the text appended once.
create or replace function export.table_script(p_table regclass, p_where text, p_scope text)
returns text
language plpgsql
stable
as $$
declare
    v_shape record;
    v_ends record;
    v_out text;
begin
    select * into v_shape from export.table_shape(p_table);
    select * into v_ends from export.upsert_ends(p_table, v_shape.cols, v_shape.keys, v_shape.key_list, v_shape.updates);
    execute format('select export.delete_line($1, $2, array_agg(s.k order by s.v), $3, $4)'
                   '       || coalesce(string_agg(%L || s.v || %L, %L order by s.v) || $5, %L)'
                   '  from (select format(%L, %s) as v, %s as k from %s where %s) s',
                   v_ends.head, v_ends.tail, '', '', '(%s)', export.value_list_expr(p_table),
                   export.key_expr(p_table, v_shape.keys), p_table, p_where)
       into v_out
      using p_table, p_scope, v_shape.keys, v_shape.key_list, v_shape.seq_lines;
    return v_out;
end
$$;

-- The tables a component's tree never enters: the other components' own
-- tables, page locks and folder links.
create or replace function export.tree_skip()
returns regclass[]
language sql
stable
as $$
    select array_agg((export.component_table(t)).tbl)
           || array['page.t_page_locks'::regclass, 'page.t_folder_pages'::regclass]
      from unnest(array['PAGE', 'LIST', 'LIST_ITEM', 'APP_ITEM', 'APP_PROCESS', 'DATA_SOURCE',
                        'AUTHORIZATION', 'AUTHENTICATION']) t
$$;

-- The names of the columns `p_attnums` of a table, in that order.
create or replace function export.column_names(p_table regclass, p_attnums int2[])
returns text[]
language sql
stable
as $$
    select array_agg(a.attname::text order by k.ord)
      from unnest(p_attnums) with ordinality k(attnum, ord)
      join pg_attribute a on a.attrelid = p_table and a.attnum = k.attnum
$$;

-- Whether a reference by the columns `p_cols` of a table may be unset (a
-- column of it may be null).
create or replace function export.may_be_null(p_table regclass, p_cols text[])
returns boolean
language sql
stable
as $$
    select exists (select from pg_attribute a
                    where a.attrelid = p_table and a.attname = any (p_cols) and not a.attnotnull)
$$;

-- The tables that hang under `p_parent` in the tree of the component whose
-- table is `p_root` ("on delete cascade" children not yet in `p_seen` nor
-- in `p_skip`), with the columns of the reference on both sides, in the
-- order the tree takes them. A table that also hangs under another
-- component (a login page's authentication entries belong to their list)
-- is that component's; rows that exist only with a session (the current
-- report of each session) belong to no component.
create or replace function export.tree_children(p_parent regclass, p_root regclass, p_seen regclass[],
                                                p_skip regclass[])
returns table (child regclass, cols text[], pcols text[])
language sql
stable
as $$
    select c.conrelid::regclass,
           export.column_names(c.conrelid, c.conkey), export.column_names(c.confrelid, c.confkey)
      from pg_constraint c
     where c.contype = 'f' and c.confdeltype = 'c' and c.confrelid = p_parent
       and c.conrelid::regclass <> all (p_seen) and c.conrelid::regclass <> all (p_skip)
       and not exists (select 1 from pg_constraint o
                        where o.contype = 'f' and o.confdeltype = 'c' and o.conrelid = c.conrelid
                          and o.confrelid::regclass = any (p_skip) and o.confrelid <> p_root)
       and not exists (select 1 from pg_attribute a
                        where a.attrelid = c.conrelid and a.attname = 'id_session'
                          and a.attnotnull and not a.attisdropped)
     order by c.conrelid::regclass::text, c.conname
$$;

-- The tree of a component whose table is `p_root`, in the order its script
-- takes the tables: the root first (parent 0), then, table by table, the
-- tables hanging under it that no earlier table took, each with its
-- parent's place and the reference's columns on both sides. A table with
-- two references from one parent is taken once.
create or replace function export.tree_plan(p_root regclass)
returns table (ord int, tbl regclass, parent int, cols text[], pcols text[])
language plpgsql
stable
as $$
declare
    v_queue regclass[] := array[p_root];
    v_skip regclass[] := export.tree_skip();
    v_fk record;
    i int := 1;
begin
    ord := 1;
    tbl := p_root;
    parent := 0;
    return next;
    while i <= cardinality(v_queue) loop
        for v_fk in select * from export.tree_children(v_queue[i], p_root, v_queue, v_skip) loop
            if v_fk.child = any (v_queue) then
                continue;
            end if;
            v_queue := v_queue || v_fk.child;
            ord := cardinality(v_queue);
            tbl := v_fk.child;
            parent := i;
            cols := v_fk.cols;
            pcols := v_fk.pcols;
            return next;
        end loop;
        i := i + 1;
    end loop;
end
$$;

-- Qualified column names of a table (in the order of its columns) as an
-- SQL list.
create or replace function export.qualified_column_list(p_alias text, p_table regclass, p_cols text[])
returns text
language sql
stable
as $$
    select string_agg(format('%I.%I', p_alias, a.attname), ', ' order by a.attnum)
      from pg_attribute a
     where a.attrelid = p_table and a.attnum > 0 and not a.attisdropped and a.attname = any (p_cols)
$$;

-- Every "on delete cascade" reference of `p_table` into the tables of a
-- tree (`p_tables`, in the tree's order) other than to itself: the place of
-- the table it points to and the columns on both sides, by that place and
-- the reference's name.
create or replace function export.tree_reaches(p_table regclass, p_tables regclass[])
returns table (parent int, cols text[], pcols text[])
language sql
stable
as $$
    select array_position(p_tables, c.confrelid::regclass),
           export.column_names(c.conrelid, c.conkey), export.column_names(c.confrelid, c.confkey)
      from pg_constraint c
     where c.contype = 'f' and c.confdeltype = 'c' and c.conrelid = p_table and c.confrelid <> p_table
       and c.confrelid::regclass = any (p_tables)
     order by 1, c.conname
$$;

-- The query of the script of every listed component (the list its $1) of
-- one type that exists, without regard to the others: row n holds the
-- script of the n-th component ('' for one that does not exist);
-- components of other types give no row. The query reads the components'
-- tree for all of them together, one step per table of the tree: each
-- table's rows under the rows of the tree they name, each row once by the
-- first of its references that is set (a grid column known by its region
-- alone hangs under the region), tagged with their component; a step is
-- read after the steps it names. Each
-- component's script is then its header and, table by table in the tree's
-- order, the table's lines for it:
--   - a DELETE of the rows the component owns in a target repository (its
--     own row by its key; below it, the rows under the keys of the parent
--     rows written, or none when there are none) beyond the keys of the
--     rows written, listed in the order of the rows,
--   - one upsert per row, in the order of their text,
--   - when there are rows, the lines that move the identity sequences.
-- Every text is appended once.
create or replace function export.type_scripts_query(p_type text)
returns text
language plpgsql
stable
as $$
declare
    v_tbl record;
    v_key_type text;
    v_step record;
    v_shape record;
    v_with text[] := '{}';
    v_parts text[] := '{}';
    v_scope text;
    v_parent_keys text;
    v_plan jsonb;
    v_reaches jsonb;
    v_tables regclass[];
    v_reach record;
    v_rows text[];
    v_deps int[];
    v_steps text[] := '{}';
    v_needs text[] := '{}';
    v_done int[] := '{}';
    v_more boolean;
    v_anti text;
    v_ends record;
    i int;
begin
    select * into v_tbl from export.component_table(p_type);
    select format_type(a.atttypid, a.atttypmod) into v_key_type
      from pg_attribute a
     where a.attrelid = v_tbl.tbl and a.attname = v_tbl.key_col;
    v_plan := (select jsonb_agg(to_jsonb(p) order by p.ord) from export.tree_plan(v_tbl.tbl) p);
    v_tables := array(select p.tbl from jsonb_to_recordset(v_plan) p(ord int, tbl regclass) order by p.ord);
    v_reaches := coalesce((select jsonb_agg(jsonb_build_object('child', t.ord, 'parent', r.parent, 'cols', r.cols,
                                                               'pcols', r.pcols))
                             from unnest(v_tables) with ordinality t(tbl, ord)
                             cross join lateral export.tree_reaches(t.tbl, v_tables) r), '[]');
    for v_step in select * from jsonb_to_recordset(v_plan) p(ord int, tbl regclass, parent int, cols text[],
                                                             pcols text[])
                   order by p.ord loop
        select * into v_shape from export.table_shape(v_step.tbl);
        select * into v_ends
          from export.upsert_ends(v_step.tbl, v_shape.cols, v_shape.keys, v_shape.key_list, v_shape.updates);
        if v_step.parent = 0 then
            -- The view's id is the text of an existing key: it converts back
            -- to that key, and the table's index finds it.
            v_steps := v_steps || format('r1 as (select o.root_ as export_root_, t.* from %s t'
                                         ' join roots o on t.%I = o.root_::%s)',
                                         v_step.tbl, v_tbl.key_col, v_key_type);
            v_needs := v_needs || ''::text;
            v_scope := format('format(%L, %L, x.root_)', '%I::text = %L', v_tbl.key_col);
            v_parent_keys := '';
        else
            -- A row is taken under the first of its references into the
            -- tree that names a row: the tree's own parent, then, while the
            -- references so far may be null (a grid column known by its
            -- region alone, a highlight of a whole row), the others.
            v_rows := '{}';
            v_deps := '{}';
            v_anti := '';
            for v_reach in
                select v_step.parent as parent, v_step.cols as cols, v_step.pcols as pcols
                union all
                (select r.parent, r.cols, r.pcols
                   from jsonb_to_recordset(v_reaches) r(child int, parent int, cols text[], pcols text[])
                  where r.child = v_step.ord and (r.parent, r.cols) is distinct from (v_step.parent, v_step.cols)
                    and export.may_be_null(v_step.tbl, v_step.cols)
                  order by r.parent, r.cols)
            loop
                v_rows := v_rows || format(
                    'select p.export_root_, t.* from (select * from %s where %s) t join r%s p on (%s) = (%s)%s',
                    v_step.tbl, export.row_filter(v_step.tbl), v_reach.parent,
                    export.qualified_column_list('t', v_step.tbl, v_reach.cols),
                    export.qualified_column_list('p', v_tables[v_reach.parent], v_reach.pcols), v_anti);
                v_anti := v_anti || format(' and not (%s) is not null',
                                           export.qualified_column_list('t', v_step.tbl, v_reach.cols));
                v_deps := v_deps || v_reach.parent;
                exit when not export.may_be_null(v_step.tbl, v_reach.cols);
            end loop;
            v_steps := v_steps || format('r%s as (%s)', v_step.ord, array_to_string(v_rows, ' union all '));
            v_needs := v_needs || array_to_string(v_deps, ',');
            v_scope := format('case when count(x.pk) > 0 then format(%L, string_agg(x.pk, %L order by x.pk))'
                              ' else %L end',
                              format('(%s) in (%%s) and %s', export.column_list(v_step.tbl, v_step.cols),
                                     replace(export.row_filter(v_step.tbl), '%', '%%')),
                              ', ', 'false');
            v_parent_keys := format(' union all select export_root_, null, null, format(%L, %s) from r%s',
                                    '(%s)', export.value_list_expr(v_tables[v_step.parent], v_step.pcols),
                                    v_step.parent);
        end if;
        -- Every component's rows of the table, its parent keys and a row of
        -- its own (for a component without rows) in one aggregate.
        v_parts := v_parts || format(
            'select %s as ord, x.root_,'
            '       export.delete_line(%L, %s, array_agg(x.k order by x.v) filter (where x.v is not null), %L, %L)'
            '       || coalesce(string_agg(%L || x.v || %L, %L order by x.v)'
            '                       filter (where x.v is not null) || %L, %L) as txt'
            '  from (select o.root_, null::text as v, null::text as k, null::text as pk from roots o'
            '        union all select export_root_, format(%L, %s), %s, null from r%s%s) x'
            ' group by x.root_',
            v_step.ord, v_step.tbl, v_scope, v_shape.keys, v_shape.key_list,
            v_ends.head, v_ends.tail, '', v_shape.seq_lines, '',
            '(%s)', export.value_list_expr(v_step.tbl), export.key_expr(v_step.tbl, v_shape.keys), v_step.ord,
            v_parent_keys);
    end loop;
    -- Each step after the steps it reads.
    while cardinality(v_done) < cardinality(v_steps) loop
        v_more := false;
        for i in 1 .. cardinality(v_steps) loop
            if i <> all (v_done) and string_to_array(v_needs[i], ',')::int[] <@ v_done then
                v_with := v_with || v_steps[i];
                v_done := v_done || i;
                v_more := true;
            end if;
        end loop;
        if not v_more then
            raise exception 'the tree of % references itself in a cycle', p_type;
        end if;
    end loop;
    return format(
        'with list as (select l.n::int, l.id from unnest($1) with ordinality'
        '                     l(type, id, name, author, date, folder, subtype, n) where l.type = %L),'
        '     roots as (select distinct c.id as root_, c.type, c.name, c.subtype'
        '                 from app.v_export_components c where c.type = %L and c.id in (select id from list)),'
        '     %s,'
        '     parts as (select 0 as ord, o.root_,'
        '                      export.header_lines((select version_number from ver.dorv_release),'
        '                                          o.type, o.root_, o.name, o.subtype) || %L as txt'
        '                 from roots o'
        '               union all %s),'
        '     scripts as (select p.root_, string_agg(p.txt, %L order by p.ord) as script from parts p group by p.root_)'
        ' select l.n, coalesce(s.script, %L) as script from list l left join scripts s on s.root_ = l.id',
        p_type, p_type, array_to_string(v_with, ', '), E'set constraints all deferred;\n',
        array_to_string(v_parts, ' union all '), '', '');
end
$$;

-- A header value on one line: line breaks would end the comment and turn
-- the rest into statements.
create or replace function export.header_value(p_text text)
returns text
language sql
immutable
as $$
    select translate(coalesce(p_text, ''), E'\r\n', '  ')
$$;

-- The header lines of a component's script, read back by the builder's
-- versioning; `p_version` is the release that makes it.
create or replace function export.header_lines(p_version text, p_type text, p_id text, p_name text,
                                               p_subtype text)
returns text
language sql
stable
as $$
    select format(E'-- DORV_VERSION: %s\n-- NAME: %s\n-- ID: %s\n-- TYPE: %s\n',
                  p_version, export.header_value(p_name), export.header_value(p_id), export.header_value(p_type))
           || case when p_subtype is null then ''
                   else format(E'-- SUBTYPE: %s\n', export.header_value(p_subtype)) end
$$;

-- The same, made by this repository's release.
create or replace function export.header(p_type text, p_id text, p_name text, p_subtype text)
returns text
language sql
stable
as $$
    select export.header_lines((select version_number from ver.dorv_release), p_type, p_id, p_name, p_subtype)
$$;

-- The script of each listed component on its own: row n holds what
-- export.components gives for a list of the n-th component alone ('' for
-- one that does not exist), in no particular order. The components of one
-- type are built together (export.type_scripts_query): the versioning
-- routes export every changed component at once.
create or replace function export.component_scripts(p_list export.component[])
returns table (n int, script text)
language plpgsql
stable
as $$
declare
    v_type text;
begin
    for v_type in select distinct l.type from unnest(p_list) l loop
        if (export.component_table(v_type)).tbl is null then
            return query select l.n::int, ''::text
                           from unnest(p_list) with ordinality l(type, id, name, author, date, folder, subtype, n)
                          where l.type is not distinct from v_type;
            continue;
        end if;
        return query execute export.type_scripts_query(v_type) using p_list;
    end loop;
end
$$;

-- The scripts of the listed components, one after the other; a component
-- that does not exist (or of a type without a table) adds nothing. Each
-- script goes to its place as the rows come, so that no sort holds them
-- all, and the text is joined once.
create or replace function export.components(p_list export.component[])
returns text
language plpgsql
stable
as $$
declare
    v_type text;
    v_row record;
    v_scripts text[] := '{}';
begin
    for v_type in select distinct l.type from unnest(p_list) l loop
        if (export.component_table(v_type)).tbl is null then
            continue;
        end if;
        for v_row in execute export.type_scripts_query(v_type) using p_list loop
            v_scripts[v_row.n] := v_row.script;
        end loop;
    end loop;
    return array_to_string(v_scripts, '');
end
$$;

-- Runs a script as export.run_script does, for the builder: the server's
-- words about it stay short. An error raised inside the script carries the
-- script whole (as the query of a syntax error, as the statement in its
-- context) and its message may quote a token as long as the script, and a
-- notice the same: the client would receive and hold several copies of a
-- script of tens of MiB. So notices are not sent, and a failure is raised
-- again with its SQLSTATE, its message and detail cut to 960 bytes with a
-- note of what was left out, and without the script.
create or replace function export.run_script_terse(p_script text)
returns void
language plpgsql
set search_path = pg_catalog, pg_temp
set client_min_messages = error
as $$
declare
    v_state text;
    v_message text;
    v_detail text;
    v_texts text[];
    v_keep text;
begin
    -- A script may delete components of any page: the application's
    -- components' lock (app.p_hold_components), before the script's first
    -- row lock.
    call app.p_hold_components(null);
    perform export.run_script(p_script);
exception when others or query_canceled or assert_failure then
    get stacked diagnostics v_state = returned_sqlstate, v_message = message_text, v_detail = pg_exception_detail;
    v_texts := array[coalesce(v_message, ''), coalesce(v_detail, '')];
    for i in 1..2 loop
        if octet_length(v_texts[i]) > 960 then
            v_keep := left(v_texts[i], 960);
            -- 240 characters are at most 960 bytes.
            if octet_length(v_keep) > 960 then
                v_keep := left(v_keep, 240);
            end if;
            v_texts[i] := format('%s... (%s bytes left out)', v_keep, octet_length(v_texts[i]) - octet_length(v_keep));
        end if;
    end loop;
    if v_texts[2] = '' then
        raise exception using errcode = v_state, message = v_texts[1];
    end if;
    raise exception using errcode = v_state, message = v_texts[1], detail = v_texts[2];
end
$$;

-- The script of one page (by its uuid): the same text as export.components
-- gives for that page.
create or replace function export.page(p_id uuid)
returns text
language sql
stable
as $$
    select export.components(array[row('PAGE', p.page_num::text, null, null, null, null, null)::export.component])
      from page.t_pages p
     where p.id = p_id
$$;

-- The whole application: its settings, folders and page groups, every
-- component in an order that creates what others refer to first, and the
-- pages' places in the folders.
create or replace function export.application()
returns text
language plpgsql
stable
as $$
declare
    v_list export.component[];
begin
    select coalesce(array_agg(row(c.type, c.id, null, null, null, null, null)::export.component
                              order by array_position(array['DATA_SOURCE', 'AUTHORIZATION', 'AUTHENTICATION',
                                                            'APP_ITEM', 'APP_PROCESS', 'LIST', 'LIST_ITEM',
                                                            'PAGE'], c.type),
                              c.id),
                    '{}')
      into v_list
      from app.v_export_components c;
    return concat(format(E'-- DORV_VERSION: %s\n-- TYPE: APPLICATION\nset constraints all deferred;\n',
                         (select version_number from ver.dorv_release)),
                  export.table_script('app.t_settings', 'true', 'true'),
                  export.table_script('page.t_folders', 'true', 'true'),
                  export.table_script('page.t_page_groups', 'true', 'true'),
                  export.components(v_list),
                  export.table_script('page.t_folder_pages', 'true', 'true'));
end
$$;

-- Routines of earlier releases that walked one component at a time.
drop function if exists export.tree_script(regclass, text);
drop function if exists export.table_text(regclass, text, text[], text[], text, text[], text, text, text);
drop function if exists export.upsert_line(regclass, text, text, text[], text, text);

-- The role that runs developers' scripts: it may change the component
-- tables only. It has no login, cannot use the export schema and reaches no
-- users, sessions or tokens. It owns nothing that outlives a script: what a
-- role owns it may drop (drop owned by current_user), so every routine and
-- table the builder relies on belongs to another role.
do $$
begin
    if not exists (select 1 from pg_roles where rolname = 'dorv_script') then
        create role dorv_script nologin;
    end if;
end
$$;

-- Runs a script as dorv_script. Its statements run as one unit within the
-- caller's statement; a transaction command, a change of role or a failing
-- statement fails the whole and nothing of it stays.
--
-- Only inside a security-definer function can a script not take another
-- role back (reset role, set role), and such a function runs as its owner.
-- So the definer function the script runs in is made for this one call, as
-- dorv_script, in the session's temporary schema, and dropped again in the
-- same transaction: no other session ever sees it, and a script that drops
-- it takes nothing with it that a later script needs. Its execute right is
-- granted explicitly, since a script may change dorv_script's default
-- privileges. This function itself runs as dorv_script (its caller must be
-- able to take that role) and the role is the caller's again on return.
create or replace function export.run_script(p_script text)
returns void
language plpgsql
set role = dorv_script
set search_path = pg_catalog, pg_temp
as $$
begin
    create or replace function pg_temp.run_script_as_script_role(p_script text)
    returns void
    language plpgsql
    security definer
    set search_path = pg_catalog, pg_temp
    as $run$
    begin
        execute p_script;
    end
    $run$;
    grant execute on function pg_temp.run_script_as_script_role(text) to dorv_script;
    execute 'select pg_temp.run_script_as_script_role($1)' using p_script;
    drop function if exists pg_temp.run_script_as_script_role(text);
end
$$;
