// The page save: one transaction of three batches (deletes, creates, edits)
// composed from the component dictionary, then the page's stamp.

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/json/json.h"
#include "common/pg/literal.h"
#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "dorv/pkg/app/validate.h"
#include "dorv/pkg/page/names.h"
#include "dorv/pkg/page/page.h"
#include "dorv/pkg/page/statements.h"
#include "dorv/pkg/qip/qip.h"
#include "dorv/pkg/request/columns.h"

namespace dorv::page {
namespace {

using common::pg::Param;

struct PropertySetting {
  std::string column;
  std::optional<std::string> separator;
  bool query_only = false;
};

// A column of a type's table that names a component of a type kept per
// page (the parent region of an item, the item a button stands next to).
struct Reference {
  std::string column;
  std::string type;      // the named component's type
  bool cascade = false;  // deleting the named row deletes the naming one
};

struct ComponentSettings {
  std::string table;
  std::string pk_column;
  std::optional<std::string> parent;
  std::optional<std::string> page_column;
  std::map<std::string, PropertySetting> props;
  std::vector<Reference> references;
  int64_t sequence = 0;
  bool need_parent = false;
};

using Dictionary = std::map<std::string, ComponentSettings>;

// The types whose session values (an item's value, a region's state) are
// kept under the component's id.
bool KeepsSessionValues(std::string_view type) {
  return type == "ITEM" || type == "TABLE" || type == "REPORT" || type == "DATA_GRID";
}

common::Result<Dictionary> ReadDictionary(const common::Context& ctx, common::pg::Executor& db) {
  Dictionary out;
  ASSIGN_OR_RETURN(common::pg::QueryResult types, db.Query(ctx, kSelectSaveComponents));
  for (const common::pg::Row& row : types) {
    const std::string name = row.Get(0).value_or("");
    ComponentSettings s;
    s.table = row.Get(1).value_or("");
    s.pk_column = row.Get(2).value_or("");
    s.parent = row.Get(3);
    s.page_column = row.Get(4);
    s.need_parent = row.Get(5).value_or("f") == "t";
    ASSIGN_OR_RETURN(std::optional<int64_t> seq, columns::NullableInt(row.Get(6), "display_sequence"));
    s.sequence = seq.value_or(0);
    auto bad = [&](std::string_view what, std::string_view value) {
      return common::Errf("component dictionary: type {}: {} is not a plain name: \"{}\"", name, what, value);
    };
    if (!internal::IsTableName(s.table)) return bad("table_name", s.table);
    if (!internal::IsPlainName(s.pk_column)) return bad("pk_column", s.pk_column);
    if (s.parent && !internal::IsPlainName(*s.parent)) return bad("parent_fk_column", *s.parent);
    if (s.page_column && !internal::IsPlainName(*s.page_column)) return bad("page_id_column", *s.page_column);
    out[name] = std::move(s);
  }
  ASSIGN_OR_RETURN(common::pg::QueryResult props, db.Query(ctx, kSelectSaveProps));
  for (const common::pg::Row& row : props) {
    const std::string type = row.Get(0).value_or("");
    const std::string name = row.Get(1).value_or("");
    PropertySetting p{.column = row.Get(2).value_or(""), .separator = row.Get(3),
                      .query_only = row.Get(4).value_or("f") == "t"};
    if (!internal::IsPlainName(p.column)) {
      return common::Errf("component dictionary: type {}: property {}: db_column is not a plain name: \"{}\"", type,
                          name, p.column);
    }
    auto found = out.find(type);
    if (found != out.end()) found->second.props[name] = std::move(p);
  }
  ASSIGN_OR_RETURN(common::pg::QueryResult refs, db.Query(ctx, kSelectSaveReferences));
  for (const common::pg::Row& row : refs) {
    const std::string type = row.Get(0).value_or("");
    Reference r{.column = row.Get(1).value_or(""), .type = row.Get(2).value_or(""),
                .cascade = row.Get(3).value_or("f") == "t"};
    if (!internal::IsPlainName(r.column)) {
      return common::Errf("component dictionary: type {}: reference column is not a plain name: \"{}\"", type,
                          r.column);
    }
    auto found = out.find(type);
    if (found != out.end()) found->second.references.push_back(std::move(r));
  }
  return out;
}

// What the request asks for that the save refuses, as opposed to a failure
// to carry it out.
class RefusedSave final : public common::ErrorPayload {};

template <typename... Args>
std::unexpected<common::Error> Refuse(fmt::format_string<Args...> f, Args&&... args) {
  static const std::shared_ptr<const RefusedSave> payload = std::make_shared<const RefusedSave>();
  return common::Err(common::Error::WithPayload(fmt::format(f, std::forward<Args>(args)...), payload));
}

// A component id as the repository reads it back (a uuid in lower case),
// so that the request's ids compare with the stored ones.
std::string IdKey(std::string_view id) {
  std::string out(id);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// The parent a created component is stored under: none for a top-level one,
// which names its page or nothing.
std::optional<std::string> StoredParent(const Component& c, const std::string& page_id) {
  if (c.parent_id.empty() || c.parent_id == page_id) return std::nullopt;
  return c.parent_id;
}

// The reference of the type's parent column when the parent is of the type
// itself (a region inside a region).
const Reference* NestingReference(const std::string& type, const ComponentSettings& s) {
  if (!s.need_parent || !s.parent || !s.page_column) return nullptr;
  for (const Reference& r : s.references) {
    if (r.column == *s.parent && r.type == type) return &r;
  }
  return nullptr;
}

// The current time with its UTC offset, so that the server stores it in
// its own time zone as it would its own clock.
std::string Now() {
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%d %H:%M:%S}+00:00", now);
}

// A value as a statement parameter: text unchanged, null as NULL, other
// scalars in their JSON form for the server to convert.
Param Scalar(const common::json::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (const std::string* s = v.GetString()) return *s;
  auto text = common::json::Encode(v);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// One column's value of a composed statement; the current time goes with
// a cast, so the server reads its offset.
struct Assigned {
  Param value;
  bool time = false;
};

std::string Marker(qip::Args& args, const Assigned& a) {
  std::string m = args.Add(a.value);
  if (a.time) m += "::timestamptz";
  return m;
}

// `text` split at every `sep` (empty pieces kept) as a text array literal.
std::string Split(std::string_view text, std::string_view sep) {
  common::pg::NullableTexts pieces;
  if (sep.empty()) {
    pieces.emplace_back(std::string(text));
    return common::pg::ArrayLiteral(pieces);
  }
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    pieces.emplace_back(std::string(text.substr(start, at == std::string_view::npos ? at : at - start)));
    if (at == std::string_view::npos) break;
    start = at + sep.size();
  }
  return common::pg::ArrayLiteral(pieces);
}

enum class Kind { kDeleted, kCreated, kEdited };

// What makes a request unwritable, found before the transaction begins.
common::Status CheckComponents(const std::vector<Component>& list, Kind kind, const Dictionary& dict,
                               const std::string& page_id) {
  for (const Component& c : list) {
    auto found = dict.find(c.comp_type);
    if (found == dict.end()) {
      return common::Errf("Component {}: unknown component type \"{}\"", c.id, c.comp_type);
    }
    const ComponentSettings& s = found->second;
    if (!s.page_column) {
      if (kind == Kind::kDeleted) return common::Errf("Component {}: a {} is not deleted by the page save", c.id, c.comp_type);
      if (kind == Kind::kCreated) return common::Errf("Component {}: a {} is not created by the page save", c.id, c.comp_type);
      if (c.id != page_id) return common::Errf("Component {}: a {} other than the saved page", c.id, c.comp_type);
    }
    if (kind == Kind::kDeleted) continue;
    for (const auto& [name, pv] : c.properties) {
      auto prop = s.props.find(name);
      if (prop == s.props.end() || prop->second.query_only) continue;
      if (c.comp_type == "ITEM" && name == "ITEM_NAME" && pv.value.GetString() == nullptr) {
        return common::Errf("Component {}: ITEM_NAME must be a text", c.id);
      }
      if (prop->second.separator && !pv.value.is_null() && pv.value.GetString() == nullptr) {
        return common::Errf("Component {}: property {} must be a text or null", c.id, name);
      }
    }
  }
  return common::Ok();
}

// Every value of a created or edited component's property that the
// dictionary lists values for is one of them, judged as validateProperty
// judges it; the pieces of a multi-valued property each, as they are stored.
// The runtime knows no other (a region type it has no renderer for fails the
// whole page).
common::Status CheckListedValues(const std::vector<Component>& list, const Dictionary& dict,
                                 const app::ListedValues& listed) {
  for (const Component& c : list) {
    const ComponentSettings& s = dict.at(c.comp_type);
    for (const auto& [name, pv] : c.properties) {
      auto prop = s.props.find(name);
      if (prop == s.props.end() || prop->second.query_only || !listed.by_property.contains(name)) continue;
      const Param value = Scalar(pv.value);
      if (!value) continue;
      const std::string sep = prop->second.separator.value_or("");
      std::string_view rest = *value;
      for (bool last = false; !last;) {
        const size_t at = sep.empty() ? std::string_view::npos : rest.find(sep);
        last = at == std::string_view::npos;
        const std::string verdict = app::JudgeListedValue(listed, name, rest.substr(0, at));
        if (verdict != "OK") return Refuse("Component {}: {}", c.id, verdict);
        if (!last) rest.remove_prefix(at + sep.size());
      }
    }
  }
  return common::Ok();
}

std::vector<const Component*> Sorted(const std::vector<Component>& list, const Dictionary& dict) {
  std::vector<const Component*> out;
  for (const Component& c : list) out.push_back(&c);
  std::stable_sort(out.begin(), out.end(), [&](const Component* a, const Component* b) {
    return dict.at(a->comp_type).sequence < dict.at(b->comp_type).sequence;
  });
  return out;
}

void Queue(common::pg::Batch& batch, const qip::Statement& st) { batch.Queue(st.sql, st.args); }

// Whether an item of another page or a global item has the name.
common::Result<bool> CheckItemNames(const common::Context& ctx, const std::string& name, const std::string& page_id,
                                    common::pg::Executor& tx) {
  ASSIGN_OR_RETURN(common::pg::Row row, tx.QueryRow(ctx, kCheckItemName, {name, page_id}));
  return row.Get(0).value_or("f") == "t";
}

common::Status CheckItemName(const common::Context& ctx, const Component& c, const std::string& page_id,
                             common::pg::Executor& tx) {
  auto name = c.properties.find("ITEM_NAME");
  if (c.comp_type != "ITEM" || name == c.properties.end()) return common::Ok();
  const std::string& text = *name->second.value.GetString();
  ASSIGN_OR_RETURN(bool taken, CheckItemNames(ctx, text, page_id, tx));
  if (taken) return common::Errf("Item with name {} already exists", text);
  return common::Ok();
}

// "EXISTS (...)": the component's row is on the page; guards the statements
// on session values, which carry no page of their own.
std::string OnPage(qip::Args& args, const ComponentSettings& s, const std::string& id, const std::string& page_id) {
  return fmt::format("EXISTS (select 1 from {} where {} = {} and {} = {})", s.table, s.pk_column, args.Add(id),
                     *s.page_column, args.Add(page_id));
}

common::Status SendBatch(const common::Context& ctx, common::pg::Tx& tx, const common::pg::Batch& batch) {
  if (batch.empty()) return common::Ok();
  RETURN_IF_ERROR(tx.SendBatch(ctx, batch));
  return common::Ok();
}

// A created component of a type that nests in itself must not end up
// inside itself: through the rows of the page that the request keeps and
// those it creates, its parent chain must not lead back to it. The runtime
// shows no such component. Edits keep the parents, so a new loop always
// runs through a created component.
common::Status CheckNesting(const common::Context& ctx, common::pg::Executor& tx, const SavePageRequest& req,
                            const Dictionary& dict, const std::string& page_id) {
  for (const auto& [type, s] : dict) {
    if (NestingReference(type, s) == nullptr) continue;
    std::vector<const Component*> created;
    for (const Component& c : req.created) {
      if (c.comp_type == type) created.push_back(&c);
    }
    if (created.empty()) continue;
    ASSIGN_OR_RETURN(common::pg::QueryResult rows,
                     tx.Query(ctx,
                              fmt::format("select {}::text, {}::text from {} where {} = $1", s.pk_column, *s.parent,
                                          s.table, *s.page_column),
                              {page_id}));
    std::map<std::string, std::optional<std::string>> parent_of;
    for (const common::pg::Row& row : rows) {
      std::optional<std::string> parent = row.Get(1);
      parent_of[IdKey(row.Get(0).value_or(""))] = parent ? std::optional(IdKey(*parent)) : std::nullopt;
    }
    for (const Component& c : req.deleted) {
      if (c.comp_type == type) parent_of.erase(IdKey(c.id));
    }
    for (const Component* c : created) {
      std::optional<std::string> parent = StoredParent(*c, page_id);
      parent_of[IdKey(c->id)] = parent ? std::optional(IdKey(*parent)) : std::nullopt;
    }
    for (const Component* c : created) {
      const std::string self = IdKey(c->id);
      std::set<std::string> seen;
      for (auto at = parent_of.find(self); at != parent_of.end() && at->second; at = parent_of.find(*at->second)) {
        if (*at->second == self) {
          return Refuse("Component {}: a {} cannot lie inside itself: its parentID {} leads back to it", c->id, type,
                        c->parent_id);
        }
        // a loop of kept rows that this component only hangs under
        if (!seen.insert(*at->second).second) break;
      }
    }
  }
  return common::Ok();
}

// One value of a created or edited component that names a component of the
// page.
struct Naming {
  const Component* by = nullptr;
  std::string what;  // "parentID", "id" or "property NAME"
  std::string id;
};

// Every parent and every other reference of a created or edited component
// to a component of a type kept per page names one of the saved page: one
// it creates, or one stored on it that the deletes left (a deleted region
// takes its items along). Otherwise a row of this page would hang under
// another page's, and deleting that one would delete into this page.
// References to application-level components (data sources, lists,
// schemes) are left to the repository's keys.
common::Status CheckReferences(const common::Context& ctx, common::pg::Executor& tx, const SavePageRequest& req,
                               const Dictionary& dict, const std::string& page_id) {
  std::map<std::string, std::set<std::string>> created_ids;
  for (const Component& c : req.created) created_ids[c.comp_type].insert(IdKey(c.id));
  std::map<std::string, std::vector<Naming>> open;  // by the named type, in the request's order
  auto collect = [&](const Component& c, bool created) {
    const ComponentSettings& s = dict.at(c.comp_type);
    for (const Reference& r : s.references) {
      auto add = [&](std::string what, const std::string& id) {
        if (!created_ids[r.type].contains(IdKey(id))) open[r.type].push_back({&c, std::move(what), id});
      };
      if (created && r.column == s.pk_column) add("id", c.id);
      if (created && s.need_parent && s.parent && r.column == *s.parent) {
        if (std::optional<std::string> parent = StoredParent(c, page_id)) add("parentID", *parent);
      }
      for (const auto& [name, pv] : c.properties) {
        auto prop = s.props.find(name);
        if (prop == s.props.end() || prop->second.query_only || prop->second.column != r.column) continue;
        const Param value = Scalar(pv.value);
        if (value && !value->empty()) add("property " + name, *value);
      }
    }
  };
  for (const Component& c : req.created) collect(c, true);
  for (const Component& c : req.edited) collect(c, false);
  for (const auto& [type, namings] : open) {
    const ComponentSettings& s = dict.at(type);
    common::pg::NullableTexts ids;
    for (const Naming& n : namings) ids.emplace_back(IdKey(n.id));
    ASSIGN_OR_RETURN(common::pg::QueryResult rows,
                     tx.Query(ctx,
                              fmt::format("select lower({0}::text) from {1} where {2} = $1 and "
                                          "lower({0}::text) = any($2::text[])",
                                          s.pk_column, s.table, *s.page_column),
                              {page_id, common::pg::ArrayLiteral(ids)}));
    std::set<std::string> found;
    for (const common::pg::Row& row : rows) found.insert(row.Get(0).value_or(""));
    for (const Naming& n : namings) {
      if (!found.contains(IdKey(n.id))) {
        return Refuse("Component {}: {} {} names no {} of the page", n.by->id, n.what, n.id, type);
      }
    }
  }
  return common::Ok();
}

// The statement deleting the session values of everything that deleting
// `c` removes, as page.p_delete_page does for a whole page: of the
// component, of the rows of its type nested in it at any depth, and of the
// rows of the types keeping session values that go with those (a region's
// items, its sub-regions' items). None when none of these keeps any.
std::optional<qip::Statement> DeleteSessionValues(const Component& c, const Dictionary& dict,
                                                  const std::string& page_id) {
  const ComponentSettings& s = dict.at(c.comp_type);
  const Reference* nesting = NestingReference(c.comp_type, s);
  if (nesting != nullptr && !nesting->cascade) nesting = nullptr;
  std::vector<std::pair<const ComponentSettings*, const Reference*>> along;
  for (const auto& [type, k] : dict) {
    if (!KeepsSessionValues(type)) continue;
    for (const Reference& r : k.references) {
      // a row keyed by the removed one's id is among the removed ids already
      if (r.type == c.comp_type && r.cascade && r.column != k.pk_column) along.emplace_back(&k, &r);
    }
  }
  if (!KeepsSessionValues(c.comp_type) && nesting == nullptr && along.empty()) return std::nullopt;
  qip::Args args;
  std::string removed = fmt::format("SELECT {0} FROM {1} WHERE {0} = {2} AND {3} = {4}", s.pk_column, s.table,
                                    args.Add(c.id), *s.page_column, args.Add(page_id));
  if (nesting != nullptr) {
    removed += fmt::format(" UNION SELECT n.{0} FROM {1} n JOIN removed r ON n.{2} = r.id", s.pk_column, s.table,
                           nesting->column);
  }
  std::string sql = fmt::format(
      "DELETE FROM app.t_session_values WHERE id_item IN (WITH RECURSIVE removed (id) AS ({}) SELECT id FROM removed",
      removed);
  for (const auto& [k, r] : along) {
    sql += fmt::format(" UNION ALL SELECT a.{} FROM {} a WHERE a.{} IN (SELECT id FROM removed)", k->pk_column,
                       k->table, r->column);
  }
  sql += ")";
  return args.Compile(sql);
}

common::Status ProcessDeleted(const common::Context& ctx, common::pg::Tx& tx, const std::vector<Component>& list,
                              const Dictionary& dict, const std::string& page_id) {
  const std::vector<const Component*> sorted = Sorted(list, dict);
  common::pg::Batch batch;
  // The session values first: a delete may take other components' rows with
  // it (a region its items), and the statements must still find them.
  for (const Component* c : sorted) {
    if (std::optional<qip::Statement> values = DeleteSessionValues(*c, dict, page_id)) Queue(batch, *values);
  }
  for (const Component* c : sorted) {
    const ComponentSettings& s = dict.at(c->comp_type);
    qip::DeleteBuilder d;
    d.From(s.table).Where({d.Equal(s.pk_column, c->id), d.Equal(*s.page_column, page_id)});
    Queue(batch, d.Build());
  }
  return SendBatch(ctx, tx, batch);
}

// What a property holding the empty text writes to its column: a created
// row leaves the column to its default, an edited row sets it to NULL.
enum class EmptyText { kSkipped, kNull };

// One value per column of the component's properties (their dictionary
// columns), the user and time for "CHANGED_BY" and "CHANGED_AT"; when two
// properties share a column a non-empty value wins over a NULL.
std::map<std::string, Assigned> AssignProperties(const Component& c, const ComponentSettings& s,
                                                 std::string_view user_name, const std::string& now,
                                                 EmptyText empty_text) {
  std::map<std::string, Assigned> assigned;
  for (const auto& [name, pv] : c.properties) {
    auto prop = s.props.find(name);
    if (prop == s.props.end()) continue;
    const PropertySetting& p = prop->second;
    if (p.query_only) {
      if (name == "CHANGED_BY") assigned[p.column] = {std::string(user_name)};
      if (name == "CHANGED_AT") assigned[p.column] = {now, true};
      continue;
    }
    const std::string* text = pv.value.GetString();
    const bool empty = text != nullptr && text->empty();
    if (empty && empty_text == EmptyText::kSkipped) continue;
    if (pv.value.is_null() || empty) {
      assigned.try_emplace(p.column, Assigned{});
      continue;
    }
    assigned[p.column] = {p.separator ? Param(Split(*text, *p.separator)) : Scalar(pv.value)};
  }
  return assigned;
}

// A renamed item keeps its session values: they follow the new name. The
// name is checked first.
common::Status RenameSessionValues(const common::Context& ctx, common::pg::Tx& tx, common::pg::Batch& batch,
                                   const Component& c, const ComponentSettings& s, const std::string& page_id) {
  if (c.comp_type != "ITEM") return common::Ok();
  auto name = c.properties.find("ITEM_NAME");
  if (name == c.properties.end()) return common::Ok();
  auto prop = s.props.find(name->first);
  if (prop == s.props.end() || prop->second.query_only) return common::Ok();
  RETURN_IF_ERROR(CheckItemName(ctx, c, page_id, tx));
  qip::UpdateBuilder r;
  r.Table("app.t_session_values")
      .Set("item_name", Param(*name->second.value.GetString()))
      .Where({r.Equal("id_item", c.id), OnPage(*r.args, s, c.id, page_id)});
  Queue(batch, r.Build());
  return common::Ok();
}

common::Status ProcessCreated(const common::Context& ctx, common::pg::Tx& tx, const std::vector<Component>& list,
                              const Dictionary& dict, const std::string& page_id, std::string_view user_name,
                              const std::string& now) {
  common::pg::Batch batch;
  for (const Component* c : Sorted(list, dict)) {
    const ComponentSettings& s = dict.at(c->comp_type);
    RETURN_IF_ERROR(CheckItemName(ctx, *c, page_id, tx));
    std::vector<std::string> cols = {s.pk_column, *s.page_column};
    std::vector<Assigned> values = {{c->id}, {page_id}};
    if (s.need_parent && s.parent) {
      // a top-level region names its page as its parent when read
      cols.push_back(*s.parent);
      values.push_back({StoredParent(*c, page_id)});
    }
    for (auto& [column, value] : AssignProperties(*c, s, user_name, now, EmptyText::kSkipped)) {
      if (std::find(cols.begin(), cols.end(), column) != cols.end()) continue;  // key, page and parent stay
      cols.push_back(column);
      values.push_back(std::move(value));
    }
    qip::InsertBuilder b;
    b.Into(s.table).Columns(cols);
    for (const Assigned& v : values) b.values.push_back(Marker(*b.args, v));
    Queue(batch, b.Build());
  }
  return SendBatch(ctx, tx, batch);
}

common::Status ProcessUpdated(const common::Context& ctx, common::pg::Tx& tx, const std::vector<Component>& list,
                              const Dictionary& dict, const std::string& page_id, std::string_view user_name,
                              const std::string& now) {
  common::pg::Batch batch;
  for (const Component* c : Sorted(list, dict)) {
    const ComponentSettings& s = dict.at(c->comp_type);
    RETURN_IF_ERROR(RenameSessionValues(ctx, tx, batch, *c, s, page_id));
    qip::UpdateBuilder u;
    u.Table(s.table);
    for (const auto& [column, value] : AssignProperties(*c, s, user_name, now, EmptyText::kNull)) {
      u.assignments.push_back(fmt::format("{} = {}", column, Marker(*u.args, value)));
    }
    std::vector<std::string> where = {u.Equal(s.pk_column, c->id)};
    if (s.page_column) where.push_back(u.Equal(*s.page_column, page_id));
    u.Where(std::move(where));
    Queue(batch, u.Build());
  }
  return SendBatch(ctx, tx, batch);
}

}  // namespace

bool IsRefusedSave(const common::Error& e) { return e.Find<RefusedSave>() != nullptr; }

common::Status SavePage(const common::Context& ctx, common::pg::Pool& pool, const SavePageRequest& req,
                        std::string_view number, std::string_view user_name) {
  auto page = pool.QueryRow(ctx, kSelectPageId, {std::string(number)});
  if (!page) {
    if (page.error().Is(common::pg::NoRows())) return common::Err(PageNotFound());
    return common::Err(page.error());
  }
  const std::string page_id = page->Get(0).value_or("");
  ASSIGN_OR_RETURN(Dictionary dict, ReadDictionary(ctx, pool));
  RETURN_IF_ERROR(CheckComponents(req.deleted, Kind::kDeleted, dict, page_id));
  RETURN_IF_ERROR(CheckComponents(req.created, Kind::kCreated, dict, page_id));
  RETURN_IF_ERROR(CheckComponents(req.edited, Kind::kEdited, dict, page_id));
  ASSIGN_OR_RETURN(app::ListedValues listed, app::ReadListedValues(ctx, pool));
  RETURN_IF_ERROR(CheckListedValues(req.created, dict, listed));
  RETURN_IF_ERROR(CheckListedValues(req.edited, dict, listed));

  ASSIGN_OR_RETURN(common::pg::Tx tx, pool.BeginDeferrable(ctx));
  RETURN_IF_ERROR(tx.Exec(ctx, kDeferConstraints));
  // Every check below reads the page and the other pages' item names as
  // the writers before this save left them; a concurrent save waits (of
  // this page too: it is then checked against what this one leaves).
  if (req.deleted.empty()) {
    RETURN_IF_ERROR(tx.Query(ctx, kHoldMetaVersion));
  } else {
    RETURN_IF_ERROR(tx.Exec(ctx, kHoldPageComponents, {page_id}));
  }
  ASSIGN_OR_RETURN(common::pg::QueryResult page_row, tx.Query(ctx, kSelectPageById, {page_id}));
  if (page_row.RowCount() == 0) return common::Err(PageNotFound());  // deleted meanwhile
  const std::string now = Now();
  RETURN_IF_ERROR(CheckNesting(ctx, tx, req, dict, page_id));
  RETURN_IF_ERROR(ProcessDeleted(ctx, tx, req.deleted, dict, page_id));
  RETURN_IF_ERROR(CheckReferences(ctx, tx, req, dict, page_id));
  RETURN_IF_ERROR(ProcessCreated(ctx, tx, req.created, dict, page_id, user_name, now));
  RETURN_IF_ERROR(ProcessUpdated(ctx, tx, req.edited, dict, page_id, user_name, now));
  RETURN_IF_ERROR(tx.Exec(ctx, kStampPage, {std::string(user_name), now, page_id}));
  RETURN_IF_ERROR(tx.Commit(ctx));
  return common::Ok();
}

}  // namespace dorv::page
