-- Views of the app schema.

-- One row per exportable component, the builder's list of what it can
-- export and keep in its Git work tree.
--   id       page number for pages; numeric id for lists, list entries, data
--            sources, authorization schemes and authentication entries; the
--            uuid text for application items and processes (all of the form
--            [a-f0-9-]+, as the script file names need)
--   author   who changed the component last (its creator until it is changed)
--   date     when it was changed last (its creation until it is changed)
--   folder   the builder folder of a page; NULL for the other types
--   subtype  an upper-case code within the type (page mode, list type,
--            process point, database type, condition type, authentication
--            type); NULL where a type has none
create or replace view app.v_export_components as
select p.page_num::text as id,
       'PAGE'::text as type,
       p.page_name as name,
       coalesce(p.last_updated_by, p.created_by) as author,
       f.folder_name as folder,
       coalesce(p.last_updated_on, p.created_on)::timestamp as date,
       upper(p.page_mode) as subtype
  from page.t_pages p
  left join page.t_folder_pages fp on fp.id_page = p.id
  left join page.t_folders f on f.id = fp.id_folder
union all
select l.id::text,
       'LIST',
       l.name,
       coalesce(l.last_updated_by, l.created_by),
       null,
       coalesce(l.last_updated_on, l.created_on)::timestamp,
       upper(l.list_type)
  from list.t_lists l
union all
select li.id::text,
       'LIST_ITEM',
       li.name,
       coalesce(li.last_updated_by, li.created_by),
       null,
       coalesce(li.last_updated_on, li.created_on)::timestamp,
       null
  from list.t_list_items li
union all
select gi.id::text,
       'APP_ITEM',
       gi.item_name,
       coalesce(gi.last_updated_by, gi.created_by),
       null,
       coalesce(gi.last_updated_on, gi.created_on)::timestamp,
       null
  from item.t_global_items gi
union all
select ap.id::text,
       'APP_PROCESS',
       ap.process_name,
       coalesce(ap.last_updated_by, ap.created_by),
       null,
       coalesce(ap.last_updated_on, ap.created_on)::timestamp,
       upper(ap.process_type)
  from app.t_app_processing ap
union all
select ds.id::text,
       'DATA_SOURCE',
       ds.source_name,
       coalesce(ds.last_updated_by, ds.created_by),
       null,
       coalesce(ds.last_updated_on, ds.created_on)::timestamp,
       upper(ds.database_type)
  from app.t_data_sources ds
union all
select az.id::text,
       'AUTHORIZATION',
       az.name,
       coalesce(az.last_updated_by, az.created_by),
       null,
       coalesce(az.last_updated_on, az.created_on)::timestamp,
       upper(az.schema_type)
  from app.t_authorization_schemes az
union all
select al.id::text,
       'AUTHENTICATION',
       al.auth_name,
       coalesce(al.last_updated_by, al.created_by),
       null,
       coalesce(al.last_updated_on, al.created_on)::timestamp,
       upper(al.auth_type)
  from app.t_auth_list al;
