-- Views of the page schema.

-- The builder's page tree: folders and pages in one list. Folder rows carry
-- the folder's integer id in decimal (the form the folder routes take back),
-- page rows the page's uuid, so the two kinds of id never collide; ent_type
-- says which a row is. A parent of -1 (the top of the tree) reads as NULL,
-- and so does the folder of a page that was never filed.
create or replace view page.v_folder_pages as
select f.id::text as id,
       nullif(f.id_parent, -1)::text as id_parent,
       f.folder_seq as display_seq,
       f.folder_name as ent_name,
       'FOLDER'::text as ent_type,
       null::integer as page_num,
       null::text as page_mode
  from page.t_folders f
union all
select p.id::text,
       nullif(fp.id_folder, -1)::text,
       fp.page_seq,
       p.page_name,
       'PAGE'::text,
       p.page_num,
       p.page_mode
  from page.t_pages p
  left join page.t_folder_pages fp on fp.id_page = p.id;
