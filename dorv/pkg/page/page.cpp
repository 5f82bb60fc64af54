/*
 * Lists, loads, creates, copies, deletes, exports and locks pages. Loading is driven by the
 * component dictionary: each of its rows names a table and columns, which are checked and spliced
 * into a select whose rows become components. SQL source texts found on the way are validated, and
 * the outcome is attached to the property. Most other operations take a page number, which
 * FindPage turns into the id the repository routines expect. Everything runs on the executor
 * passed in, and no transaction is opened here.
 */
#include "dorv/pkg/page/page.h"

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "common/json/writer.h"
#include "common/pg/conn.h"
#include "common/pg/literal.h"
#include "common/pg/result.h"
#include "dorv/init/ds/registry.h"
#include "dorv/pkg/app/validate.h"
#include "dorv/pkg/page/names.h"
#include "dorv/pkg/page/statements.h"
#include "dorv/pkg/request/columns.h"

namespace dorv::page {
namespace {

using common::pg::Param;

// The page's id by number; `not_found` when there is none.
common::Result<std::string> FindPage(const common::Context& ctx, common::pg::Executor& db, int64_t number,
                                     const common::Error& not_found) {
  auto row = db.QueryRow(ctx, kSelectPageId, {std::to_string(number)});
  if (!row) {
    // Only the absence of a row becomes the caller's error; a connection or statement failure
    // passes through, so it is not mistaken for a missing page.
    if (row.error().Is(common::pg::NoRows())) return common::Err(not_found);
    return common::Err(row.error());
  }
  std::optional<std::string> id = row->Get(0);
  // A row whose id is NULL counts as not found too.
  if (!id) return common::Err(not_found);
  return *std::move(id);
}

// One row of ds.v_prop_source, names checked.
struct CmpSettings {
  std::string cmp_name;
  std::string table_name;
  std::string pk_column;
  // When NULL, the primary key itself is compared with the page id.
  std::optional<std::string> page_id_col;
  // When NULL, the select yields a NULL parent.
  std::optional<std::string> fk_parent;
  // Runs parallel to col_names: prop_names[i] names the value read from col_names[i].
  std::vector<std::string> prop_names;
  std::vector<std::string> col_names;
};

// A NULL array gives an empty vector, but a NULL element is an error, since dropping it would
// shift the later names against their columns.
common::Result<std::vector<std::string>> TextArray(const columns::Text& v, std::string_view what) {
  std::vector<std::string> out;
  if (!v) return out;
  auto elements = common::pg::ParseArray(*v);
  if (!elements) return common::Errf("{}: {}", what, elements.error().text());
  for (auto& e : *elements) {
    if (!e) return common::Errf("{}: NULL element", what);
    out.push_back(std::move(*e));
  }
  return out;
}

// Identifiers cannot be bound as parameters, so Get splices them into its SQL text. Each one that
// ends up there has to pass its check here first.
common::Result<CmpSettings> ReadCmpSettings(const common::pg::Row& row) {
  CmpSettings s;
  s.cmp_name = row.Get(0).value_or("");
  s.table_name = row.Get(1).value_or("");
  s.page_id_col = row.Get(2);
  s.pk_column = row.Get(3).value_or("");
  s.fk_parent = row.Get(4);
  auto bad = [&](std::string_view what, std::string_view value) {
    return common::Errf("component dictionary: type {}: {} is not a plain name: \"{}\"", s.cmp_name, what, value);
  };
  if (!internal::IsTableName(s.table_name)) return bad("table_name", s.table_name);
  if (!internal::IsPlainName(s.pk_column)) return bad("pk_column", s.pk_column);
  if (s.page_id_col && !internal::IsPlainName(*s.page_id_col)) return bad("page_id_column", *s.page_id_col);
  if (s.fk_parent && !internal::IsPlainName(*s.fk_parent)) return bad("parent_fk_column", *s.fk_parent);
  ASSIGN_OR_RETURN(s.col_names, TextArray(row.Get(5), "prop_fields"));
  ASSIGN_OR_RETURN(s.prop_names, TextArray(row.Get(6), "prop_names"));
  for (const std::string& c : s.col_names) {
    if (!internal::IsPropField(c)) return bad("property column", c);
  }
  // Get pairs the two arrays by index, so three names for two columns are refused. An empty column
  // list is refused as well, because the select built from it would be malformed.
  if (s.col_names.empty() || s.col_names.size() != s.prop_names.size()) {
    return common::Errf("component dictionary: type {}: {} property columns for {} property names", s.cmp_name,
                        s.col_names.size(), s.prop_names.size());
  }
  return s;
}

// The separator goes between parts only: {"a", "b"} with "::varchar, " gives "a::varchar, b", and
// the caller adds the last cast.
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The whole text must be a decimal integer. Otherwise, as with "12x" or an overflow, the result is
// 0.
int64_t SourceId(const std::string& text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

// The SqlSource of a checked source text.
SqlSource CheckSource(const common::Context& ctx, const ds::Sources* sources, const std::string& type,
                      const std::string& text, int64_t source_id) {
  SqlSource s{.columns = {}, .value = text, .result = {}};
  // Stands in when the caller passes no sources, because ValidateProperty takes a reference.
  static const ds::Sources kNone;
  auto r = app::ValidateProperty(ctx, sources != nullptr ? *sources : kNone,
                                 {.type = type, .code = text, .source_id = source_id});
  if (!r) {
    // A refused source is reported as data in result, with no columns, so one bad query does not
    // keep the rest of the page from loading.
    s.result = r.error().text();
    return s;
  }
  s.result = r->result;
  if (r->columns) s.columns = *r->columns;
  return s;
}

}  // namespace

// A checked source is written in place of the plain value, not beside it.
void PropertyValue::WriteJson(common::json::Writer& w) const {
  if (source) {
    common::json::Write(w, *source);
  } else {
    w.Write(value);
  }
}

// Takes any JSON as it comes and drops an earlier check result, which would otherwise hide the new
// value in WriteJson.
common::Status PropertyValue::ReadJson(const common::json::Value& v) {
  value = v;
  source.reset();
  return common::Ok();
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const common::Error& PageNotFound() {
  static const common::Error e = common::Error::New("Page not found");
  return e;
}

namespace {
const common::Error& SourcePageNotFound() {
  static const common::Error e = common::Error::New("Source page not found");
  return e;
}

// Marks the refusal of an item name that is taken.
class ItemNameTaken : public common::ErrorPayload {};

// The save's refusal: an item of another page or an application item
// already has the name.
common::Status CheckCopiedItemName(const common::Context& ctx, common::pg::Executor& db, const std::string& name,
                                   const std::string& page_id) {
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kCheckItemName, {name, page_id}));
  // "t" is PostgreSQL's text form of true. A NULL answer counts as not taken.
  if (row.Get(0).value_or("f") != "t") return common::Ok();
  // One payload serves all refusals, as it carries no data beyond its type.
  static const auto payload = std::make_shared<const ItemNameTaken>();
  return common::Err(common::Error::WithPayload(fmt::format("Item with name {} already exists", name), payload));
}
}  // namespace

// Recognises the refusal by its payload type, so the message can be reworded without breaking
// callers.
bool IsItemNameTaken(const common::Error& e) { return e.Find<ItemNameTaken>() != nullptr; }

common::Result<std::vector<PageRow>> GetList(const common::Context& ctx, common::pg::Executor& db) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, db.Query(ctx, kSelectPageList));
  std::vector<PageRow> out;
  out.reserve(rows.RowCount());
  for (const common::pg::Row& row : rows) {
    PageRow p;
    p.id = row.Get(0);
    ASSIGN_OR_RETURN(p.number, columns::NullableInt32(row.Get(1), "page_num"));
    p.name = row.Get(2);
    p.mode = row.Get(3);
    p.date_update = row.Get(4);
    p.updated_by = row.Get(5);
    p.date_create = row.Get(6);
    p.created_by = row.Get(7);
    ASSIGN_OR_RETURN(p.locked, columns::Bool(row.Get(8), "locked"));
    p.group = row.Get(9);
    p.color = row.Get(10);
    out.push_back(std::move(p));
  }
  return out;
}

common::Result<std::vector<Component>> Get(const common::Context& ctx, common::pg::Executor& db,
                                           const ds::Sources* sources, int64_t number) {
  // A query without a row returns QueryRow's own error here; it is not turned into PageNotFound as
  // in the functions that use FindPage.
  ASSIGN_OR_RETURN(common::pg::Row page, db.QueryRow(ctx, kSelectPageLock, {std::to_string(number)}));
  const std::string page_id = page.Get(0).value_or("");
  ASSIGN_OR_RETURN(bool locked, columns::Bool(page.Get(1), "exists"));
  std::optional<LockInfo> lock;
  if (locked) {
    // Set before the details are read: if the lock row has gone by then, the page still shows as
    // locked, with empty owner and date.
    lock.emplace();
    auto row = db.QueryRow(ctx, kSelectLockInfo, {page_id});
    if (row) {
      lock->owner = row->Get(0).value_or("");
      lock->on = row->Get(1).value_or("");
      lock->comment = row->Get(2);
    } else if (!row.error().Is(common::pg::NoRows())) {
      return common::Err(row.error());
    }
  }

  ASSIGN_OR_RETURN(common::pg::QueryResult dictionary, db.Query(ctx, kSelectPropSource));
  std::vector<Component> out;
  for (const common::pg::Row& drow : dictionary) {
    ASSIGN_OR_RETURN(CmpSettings s, ReadCmpSettings(drow));
    // With key id, no parent column, properties a and b and table page.x this gives "select
    // id::varchar, null::varchar, a::varchar, b::varchar from page.x". The casts make every column
    // arrive as text.
    std::string sql = fmt::format("select {}::varchar, {}::varchar, {}::varchar from {}", s.pk_column,
                                  s.fk_parent.value_or("null"), Join(s.col_names, "::varchar, "), s.table_name);
    // The first select is passed as an argument, not as the format, so braces inside a delimiter
    // literal are not read as placeholders.
    sql = fmt::format("{} where {} = $1", sql, s.page_id_col.value_or(s.pk_column));
    ASSIGN_OR_RETURN(common::pg::QueryResult rows, db.Query(ctx, sql, {page_id}));
    for (const common::pg::Row& row : rows) {
      Component c;
      c.comp_type = s.cmp_name;
      c.page_id = page_id;
      c.id = row.Get(0).value_or("");
      // Only the page component carries the lock.
      if (s.cmp_name == "PAGE") c.lock = lock;
      if (std::optional<std::string> parent = row.Get(1)) {
        c.parent_id = *std::move(parent);
      } else if (s.cmp_name == "REGION") {
        // A region without a parent hangs directly below the page; other types keep their
        // parent_id unset.
        c.parent_id = page_id;
      }
      int64_t source_id = 0;
      for (size_t i = 0; i < s.prop_names.size(); ++i) {
        // Columns 0 and 1 are the key and the parent, so property i sits at i + 2. A NULL property
        // is left out of the map.
        std::optional<std::string> v = row.Get(static_cast<int>(i + 2));
        if (!v) continue;
        // Remembered during the loop and used after it, so the dictionary may list DATA_SOURCE
        // before or after the source text.
        if (s.prop_names[i] == "DATA_SOURCE") source_id = SourceId(*v);
        c.properties[s.prop_names[i]].value = common::json::Value(*std::move(v));
      }
      auto text = c.properties.find("SOURCE_TEXT");
      auto type = c.properties.find("SOURCE_TYPE");
      // The check needs both the text and its type; a component lacking either keeps its plain
      // values.
      if (text != c.properties.end() && type != c.properties.end()) {
        const std::string* t = type->second.value.GetString();
        if (t != nullptr && (*t == "SQL" || *t == "FUNC_BODY_RETURNING_SQL")) {
          // GetString can be dereferenced because the loop above stored every property as a
          // string.
          text->second.source = CheckSource(ctx, sources, *t, *text->second.value.GetString(), source_id);
        }
      }
      out.push_back(std::move(c));
    }
  }
  return out;
}

common::Result<std::vector<PageItem>> GetItems(const common::Context& ctx, common::pg::Executor& db,
                                               int64_t number) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, db.Query(ctx, kSelectPageItems, {std::to_string(number)}));
  std::vector<PageItem> out;
  for (const common::pg::Row& row : rows) out.push_back(PageItem{.name = row.Get(0), .label = row.Get(1)});
  return out;
}

common::Result<std::string> Create(const common::Context& ctx, common::pg::Executor& db,
                                   const CreatePageRequest& req, std::string_view user_name) {
  // The page comes first because the next statement places it in the folder by its number.
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kCreatePage,
                                                    {std::to_string(req.number), req.mode, req.name,
                                                     std::string(user_name)}));
  std::string id = row.Get(0).value_or("");
  // A request without a folder is sent as -1.
  RETURN_IF_ERROR(db.Exec(ctx, kAddPageToFolder,
                          {std::to_string(req.folder_id.value_or(-1)), std::to_string(req.number),
                           std::string(user_name), std::nullopt}));
  return id;
}

common::Status Copy(const common::Context& ctx, common::pg::Executor& db, int64_t number, CreatePageRequest& req,
                    std::string_view user_name) {
  // The source whole as the last writer before left it, a delete included.
  RETURN_IF_ERROR(db.Query(ctx, kHoldMetaVersion));
  // Looked up only after the hold above, so the id found is not one that an earlier writer is
  // still deleting.
  ASSIGN_OR_RETURN(std::string source, FindPage(ctx, db, number, SourcePageNotFound()));
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kCopyPage,
                                                    {source, req.name, std::to_string(req.number),
                                                     std::string(user_name)}));
  // Stored in the request before the names are checked, so it is set even when the copy is then
  // refused.
  req.id = row.Get(0).value_or("");
  ASSIGN_OR_RETURN(common::pg::QueryResult names, db.Query(ctx, kSelectItemNames, {req.id}));
  // The check reads the names of the finished copy, so a refusal comes after the write. Nothing is
  // undone here; that is left to the transaction the caller runs this in.
  for (const common::pg::Row& name : names) {
    RETURN_IF_ERROR(CheckCopiedItemName(ctx, db, name.Get(0).value_or(""), req.id));
  }
  return common::Ok();
}

common::Status Delete(const common::Context& ctx, common::pg::Executor& db, int64_t page_id) {
  // Despite its name, page_id is looked up as a page number; the id found goes to the routine.
  ASSIGN_OR_RETURN(std::string id, FindPage(ctx, db, page_id, PageNotFound()));
  RETURN_IF_ERROR(db.Exec(ctx, kDeletePage, {id}));
  return common::Ok();
}

common::Result<std::string> Export(const common::Context& ctx, common::pg::Executor& db, int64_t number) {
  ASSIGN_OR_RETURN(std::string id, FindPage(ctx, db, number, PageNotFound()));
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kExportPage, {id}));
  std::optional<std::string> script = row.Get(0);
  // A NULL script is turned into an error, so a caller never takes it for an empty export.
  if (!script) return common::Err("the repository gave no page script");
  return *std::move(script);
}

common::Status Lock(const common::Context& ctx, common::pg::Executor& db, int64_t number, std::string_view user_name,
                    const std::optional<std::string>& comment) {
  ASSIGN_OR_RETURN(std::string id, FindPage(ctx, db, number, PageNotFound()));
  // The user comes before the page id here and in Unlock. A missing comment is sent as NULL.
  RETURN_IF_ERROR(db.Exec(ctx, kLockPage, {std::string(user_name), id, comment}));
  return common::Ok();
}

common::Status Unlock(const common::Context& ctx, common::pg::Executor& db, int64_t number,
                      std::string_view user_name) {
  ASSIGN_OR_RETURN(std::string id, FindPage(ctx, db, number, PageNotFound()));
  // The user is handed on without being compared with the lock's owner here.
  RETURN_IF_ERROR(db.Exec(ctx, kUnlockPage, {std::string(user_name), id}));
  return common::Ok();
}

}  // namespace dorv::page
