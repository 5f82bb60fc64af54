// The builder's pages: the page list, one page read as a flat list of its
// components with their properties, the items of a page, creating, copying,
// deleting, exporting, locking and unlocking a page, and the page save.
//
// The API names a page by its number; the repository keys it by the uuid of
// page.t_pages. Reading and saving are driven by the component dictionary
// (ds.v_prop_source, ds.t_components, ds.t_component_props): it says for
// every type which table holds its rows and which column holds which
// property. Table and column names from the dictionary are checked when read
// (a schema-qualified table, lower-case plain column names; a multi-valued
// property's read expression array_to_string(column, 'delimiter')) and go
// into the composed statements only then; a row that fails fails the read or
// the save, naming the row, before any statement of it runs.
//
// Every operation runs on the given executor with the caller's context;
// Create and Delete also work inside a caller's transaction. SavePage opens
// its own transaction on the pool: everything it writes is kept, or nothing.
//
// Thread-safety: plain functions over a thread-safe pool.
//
//   ASSIGN_OR_RETURN(std::vector<page::Component> cs, page::Get(ctx, pool, sources, 12));
//   RETURN_IF_ERROR(page::SavePage(ctx, pool, body, "12", user));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/json/json.h"
#include "common/json/value.h"
#include "dorv/init/db/db.h"

namespace common::pg {
class Executor;
class Pool;
}  // namespace common::pg

namespace dorv::ds {
class Sources;
}

namespace dorv::page {

// One row of the page list.
struct PageRow {
  std::optional<std::string> id = {};
  std::optional<int32_t> number = {};
  std::optional<std::string> name = {};
  std::optional<std::string> mode = {};
  std::optional<std::string> date_update = {};
  std::optional<std::string> updated_by = {};
  std::optional<std::string> date_create = {};
  std::optional<std::string> created_by = {};
  bool locked = false;
  std::optional<std::string> group = {};
  std::optional<std::string> color = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &PageRow::id),
      common::json::Field("number", &PageRow::number),
      common::json::Field("name", &PageRow::name),
      common::json::Field("mode", &PageRow::mode),
      common::json::Field("dateUpdate", &PageRow::date_update),
      common::json::Field("updatedBy", &PageRow::updated_by),
      common::json::Field("dateCreate", &PageRow::date_create),
      common::json::Field("createdBy", &PageRow::created_by),
      common::json::Field("locked", &PageRow::locked),
      common::json::Field("group", &PageRow::group),
      common::json::Field("color", &PageRow::color),
  };
};

struct PageItem {
  std::optional<std::string> name = {};
  std::optional<std::string> label = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &PageItem::name),
      common::json::Field("label", &PageItem::label),
  };
};

struct LockInfo {
  std::string owner = {};
  std::string on = {};
  std::optional<std::string> comment = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("owner", &LockInfo::owner),
      common::json::Field("on", &LockInfo::on),
      common::json::Field("comment", &LockInfo::comment),
  };
};

// A checked SQL source in place of the text of "SOURCE_TEXT".
struct SqlSource {
  std::vector<db::Column> columns = {};
  std::string value = {};
  std::string result = {};  // "OK" or the fault the check found

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("columns", &SqlSource::columns),
      common::json::Field("value", &SqlSource::value),
      common::json::Field("result", &SqlSource::result),
  };
};

// One property value: what the client sent (any JSON value) or the text
// read, written as a SqlSource when `source` is set.
struct PropertyValue {
  common::json::Value value = {};
  std::optional<SqlSource> source = {};

  void WriteJson(common::json::Writer& w) const;
  common::Status ReadJson(const common::json::Value& v);
};

// One component of a page, as read and as the save takes it.
struct Component {
  std::string id = {};
  std::string parent_id = {};
  std::string comp_type = {};
  std::string page_id = {};
  std::optional<LockInfo> lock = {};  // only on the "PAGE" component of a locked page
  std::map<std::string, PropertyValue> properties = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &Component::id),
      common::json::Field("parentID", &Component::parent_id),
      common::json::Field("compType", &Component::comp_type),
      common::json::Field("pageID", &Component::page_id),
      common::json::Field("lock", &Component::lock, common::json::kOmitEmpty),
      common::json::Field("properties", &Component::properties),
  };
};

// The body of page creation and copying.
struct CreatePageRequest {
  std::string id = {};  // the new page's id
  uint32_t number = 0;
  std::string name = {};
  std::string mode = {};
  std::optional<int32_t> folder_id = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &CreatePageRequest::id),
      common::json::Field("number", &CreatePageRequest::number),
      common::json::Field("name", &CreatePageRequest::name),
      common::json::Field("mode", &CreatePageRequest::mode),
      common::json::Field("folderID", &CreatePageRequest::folder_id),
  };
};

struct SavePageRequest {
  std::vector<Component> created = {};
  std::vector<Component> edited = {};
  std::vector<Component> deleted = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("created", &SavePageRequest::created),
      common::json::Field("edited", &SavePageRequest::edited),
      common::json::Field("deleted", &SavePageRequest::deleted),
  };
};

// "Page not found".
const common::Error& PageNotFound();

// Whether SavePage failed for what the request asks (the client's fault),
// not for a failure to carry it out.
bool IsRefusedSave(const common::Error& e);

// Every page by number; an empty repository gives an empty list.
common::Result<std::vector<PageRow>> GetList(const common::Context& ctx, common::pg::Executor& db);

// The page's components in the dictionary's order (within a type, the
// table's). A number without a page fails with common::pg::NoRows(). A
// "SOURCE_TEXT" of source type "SQL" or "FUNC_BODY_RETURNING_SQL" is checked
// on the component's data source (`sources` may be null: none registered);
// a fault of the text is the SqlSource's result, never an error.
common::Result<std::vector<Component>> Get(const common::Context& ctx, common::pg::Executor& db,
                                           const ds::Sources* sources, int64_t number);

// The page's items; none (or no page) gives an empty list.
common::Result<std::vector<PageItem>> GetItems(const common::Context& ctx, common::pg::Executor& db,
                                               int64_t number);

// Creates the page and files it under `req.folder_id` (-1 when absent); `db`
// is the caller's open transaction, which a failed folder step must roll
// back. The new page's id.
common::Result<std::string> Create(const common::Context& ctx, common::pg::Executor& db,
                                   const CreatePageRequest& req, std::string_view user_name);

// Copies page `number` as `req.number` named `req.name`; `req.id` receives
// the copy's id. "Source page not found" for a number without a page. The
// copy's items, renamed for the new number, pass the page save's name
// check: a name that an item of another page or an application item holds
// fails with "Item with name <name> already exists" (IsItemNameTaken). `db`
// is the caller's open transaction (read committed), which a failure must
// roll back: the check runs on the written copy. The copy first takes the
// metadata version's row, which every writer of metadata holds to its
// commit, and keeps it to the end of that transaction: it reads its source
// whole, before or after a concurrent save, a source that a concurrent
// delete took first is "Source page not found", and of a copy and a save
// that give an item one name the later is refused.
common::Status Copy(const common::Context& ctx, common::pg::Executor& db, int64_t number, CreatePageRequest& req,
                    std::string_view user_name);

// Whether `e` is the refusal of an item name that another page or the
// application already uses.
bool IsItemNameTaken(const common::Error& e);

// Deletes the page with number `page_id` (the number the API names it by)
// with its components and the session values kept under its items and
// regions. "Page not found" when there is none. Runs on `db` as it is, so a
// caller's open transaction keeps or drops the delete with its other work.
// The repository's delete takes the metadata version's row first, as a
// save and a copy do, so that one of these under way ends before it.
common::Status Delete(const common::Context& ctx, common::pg::Executor& db, int64_t page_id);

// The page's SQL script (export.page).
common::Result<std::string> Export(const common::Context& ctx, common::pg::Executor& db, int64_t number);

// Locks the page for `user_name`; a lock of another user is refused by the
// repository ("Page is locked by USER").
common::Status Lock(const common::Context& ctx, common::pg::Executor& db, int64_t number, std::string_view user_name,
                    const std::optional<std::string>& comment);
// Unlocks the page; only the holder or an ADMIN may.
common::Status Unlock(const common::Context& ctx, common::pg::Executor& db, int64_t number,
                      std::string_view user_name);

// Stores the created, edited and deleted components of page `number` in
// one transaction, then stamps the page with the user and the time. A
// request that cannot be written as it stands fails before the transaction
// begins, naming the component: an unknown type, an "ITEM_NAME" that is not
// a text, a multi-valued property that is neither text nor null, creating or
// deleting the page's own type, and editing a page component other than the
// saved page's. An item name that another page or a global item uses fails
// with "Item with name NAME already exists". The save refuses (IsRefusedSave)
// a created component that would lie inside itself (a region among its own
// ancestors), a parent or other reference to a component that is not one of
// the saved page (its own or created by the request), and a value that the
// property dictionary does not list for a property listing its values
// ("Component ID: Property COMP_TYPE does not take the value "HTML"", as
// app::JudgeListedValue says); references to application-level components
// (data sources, lists, schemes) may name any the application has.
// Deleting a component deletes the session values of everything it takes
// along (a region's sub-regions and their items). The transaction takes
// the metadata version's row first, as Copy does: concurrent saves (of one
// page or of two), copies and deletes run one after the other, each
// checked against what the one before it left and refused as it would be
// after it, never deadlocked with each other.
common::Status SavePage(const common::Context& ctx, common::pg::Pool& pool, const SavePageRequest& req,
                        std::string_view number, std::string_view user_name);

}  // namespace dorv::page
