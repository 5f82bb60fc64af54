// The repository statements of the builder's pages and of the page save.
// The save's component statements are composed per request from the
// dictionary with qip; the fixed ones are here.
#pragma once

#include <string_view>

namespace dorv::page {

inline constexpr std::string_view kSelectPageId = "SELECT s.id from page.t_pages s where s.page_num = $1";
inline constexpr std::string_view kSelectPageList =
    "SELECT s.id, s.page_num, s.page_name, s.page_mode, to_char(s.last_updated_on,'dd.mm.yyyy hh24:mi:ss'), "
    "s.last_updated_by, to_char(s.created_on,'dd.mm.yyyy hh24:mi:ss'), s.created_by, "
    "exists (select 1 from page.t_page_locks c where c.id_page = s.id), g.group_name, g.color "
    "FROM page.t_pages s LEFT JOIN page.t_page_groups g ON s.id_group = g.id ORDER BY s.page_num";
inline constexpr std::string_view kSelectPageLock =
    "select id, exists (select 1 from page.t_page_locks c where c.id_page = s.id) from page.t_pages s "
    "where s.page_num = $1";
inline constexpr std::string_view kSelectLockInfo =
    "select locked_by, to_char(locked_on,'dd.mm.yyyy hh24:mi:ss'), lock_comment from page.t_page_locks s "
    "where s.id_page = $1";
inline constexpr std::string_view kSelectPropSource =
    "SELECT name,table_name,page_id_column,pk_column, parent_fk_column,prop_fields,prop_names FROM ds.v_prop_source";
inline constexpr std::string_view kSelectPageItems =
    "SELECT i.name,i.label FROM page.t_pages s, item.t_page_items i WHERE s.page_num = $1 AND i.id_page = s.id";
inline constexpr std::string_view kCreatePage =
    "SELECT page.f_create_page(p_page_num => $1, p_page_mode => $2, p_page_name => $3,p_created_by => $4)";
inline constexpr std::string_view kAddPageToFolder = "call page.p_add_page_to_folder($1,$2,$3,$4)";
inline constexpr std::string_view kCopyPage =
    "SELECT page.f_copy(p_id => $1, p_name => $2, p_num => $3,p_created_by => $4)";
inline constexpr std::string_view kSelectItemNames =
    "select i.name from item.t_page_items i where i.id_page = $1 and i.name is not null order by i.name";
inline constexpr std::string_view kDeletePage = "call page.p_delete_page($1)";
// The row of the metadata version, which every writer of metadata holds
// from its first change to its commit (50_meta_version.sql). A copy or a
// save takes it before it reads anything: what it reads and checks is then
// what the writers before it left, and the writers after it wait for it.
inline constexpr std::string_view kHoldMetaVersion = "select 1 from app.t_meta_version for update";
// The same row, then the page's components' lock (app.p_hold_components in
// 40_routines_app.sql), for a save that deletes components (page id): the
// runtime's writes to the page's components end before it, and later ones
// wait for its commit.
inline constexpr std::string_view kHoldPageComponents = "call app.p_hold_components($1)";
inline constexpr std::string_view kExportPage = "select export.page($1)";
inline constexpr std::string_view kLockPage = "call page.p_lock(p_user => $1, p_id_page => $2, p_comment => $3)";
inline constexpr std::string_view kUnlockPage = "call page.p_unlock(p_user => $1, p_id_page => $2)";

// The page save.
inline constexpr std::string_view kSelectSaveComponents =
    "select s.name, s.table_name, s.pk_column, s.parent_fk_column, s.page_id_column, s.include_parent, "
    "s.display_sequence from ds.t_components s";
inline constexpr std::string_view kSelectSaveProps =
    "select c.name, d.prop_name, d.db_column, d.multi_value_delimeter, d.query_only "
    "from ds.t_component_props d, ds.t_components c where c.id = d.id_component";
// The columns of the types' tables that refer to a component of a type
// kept per page, from the repository's foreign keys: the referring type,
// the column, the referred type and whether deleting the referred row
// deletes the referring one. A type kept outside the pages (a data source,
// a list, a scheme) is an application-level one, which any page may use.
inline constexpr std::string_view kSelectSaveReferences =
    "select c.name, a.attname, r.name, k.confdeltype = 'c' from ds.t_components c "
    "join pg_constraint k on k.contype = 'f' and k.conrelid = to_regclass(c.table_name) "
    "and cardinality(k.conkey) = 1 "
    "join pg_attribute a on a.attrelid = k.conrelid and a.attnum = k.conkey[1] "
    "join pg_attribute ra on ra.attrelid = k.confrelid and ra.attnum = k.confkey[1] "
    "join ds.t_components r on to_regclass(r.table_name) = k.confrelid and ra.attname = r.pk_column "
    "and r.page_id_column is not null "
    "order by c.name, a.attname, r.name";
inline constexpr std::string_view kSelectPageById = "select 1 from page.t_pages where id = $1";
inline constexpr std::string_view kDeferConstraints = "SET CONSTRAINTS ALL DEFERRED";
inline constexpr std::string_view kCheckItemName =
    "select exists(select 1 from item.t_page_items i where i.name = $1 and i.id_page != $2 union all "
    "select 1 from item.t_global_items i where i.item_name = $1)";
inline constexpr std::string_view kStampPage =
    "update page.t_pages set last_updated_by = $1, last_updated_on = $2::timestamptz where id = $3";

}  // namespace dorv::page
