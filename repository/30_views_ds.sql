-- Views of the builder's dictionary.

-- One row per component type, for the builder's page reader: where the type's
-- rows live and which column holds which property. The reader composes
-- "select <pk>::varchar, <parent or null>::varchar, <prop_fields joined by
-- '::varchar, '>::varchar from <table_name> where <page column or pk> = $1",
-- so every element of prop_fields is spliced as a select-list expression and
-- element i of prop_names names the value read from element i of prop_fields.
-- A multi-valued property (an array column with a delimiter) is read back as
-- its elements joined by that delimiter, the form in which the page save
-- accepts and splits it again. Types without properties are left out, since
-- an empty property list would make the composed select invalid.
create or replace view ds.v_prop_source as
select c.name,
       c.table_name,
       c.page_id_column,
       c.pk_column,
       c.parent_fk_column,
       p.prop_fields,
       p.prop_names
  from ds.t_components c
  join lateral (
        select array_agg(case
                             when cp.multi_value_delimeter is null then cp.db_column
                             else format('array_to_string(%s, %L)', cp.db_column, cp.multi_value_delimeter)
                         end
                         order by cp.display_seq, cp.id) as prop_fields,
               array_agg(cp.prop_name order by cp.display_seq, cp.id) as prop_names
          from ds.t_component_props cp
         where cp.id_component = c.id
       ) p on p.prop_fields is not null
 order by c.display_sequence, c.name;

-- Overview of the navigation lists for the builder: the number of entries of
-- each list and whether the application settings show it as navigation bar or
-- navigation menu.
create or replace view ds.v_lists_summary as
select l.id,
       l.name,
       l.list_type,
       (select count(*)::integer
          from list.t_list_items i
         where i.id_list = l.id) as cnt_ent,
       exists (select 1
                 from app.t_settings s
                where s.key = 'NAVIGATION_BAR'
                  and trim(s.value) = l.id::text) as is_nav_bar,
       exists (select 1
                 from app.t_settings s
                where s.key = 'NAVIGATION_MENU'
                  and trim(s.value) = l.id::text) as is_nav_menu,
       coalesce(l.breadcrumb, false) as breadcrumb
  from list.t_lists l
 order by l.id;
