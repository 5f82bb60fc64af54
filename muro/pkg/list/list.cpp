/*
 * Builds the tree of navigation entries that one user may see on one page. GetList looks up the
 * list's type, has ReadStatic or ReadQuery turn the rows into flat RawEntry values, and hands
 * these to Prepare. Prepare walks them once in the given order, drops what is refused, substitutes
 * the texts and hangs the rest under their parents with FindPlaced. That single pass works only
 * when parents come before their children. An error returned by a step ends the whole call, so the
 * caller never gets a partial tree.
 */
#include "muro/pkg/list/list.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "common/datasource/datasource.h"
#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "common/strings/strings.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/list/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/sql/query/bind_scan.h"
#include "muro/pkg/subs/subs.h"
#include "muro/pkg/utils/params.h"
#include "muro/pkg/utils/rows.h"

namespace muro::list {
namespace {

using common::datasource::Bind;

constexpr const char* kStatic = "STATIC";
constexpr const char* kQuery = "SQL_QUERY";

// One entry as the list's source gives it, before filtering and placing.
struct RawEntry {
  // Null is allowed: Prepare then uses 0, so entries without an id share that one.
  std::optional<int64_t> id;
  std::optional<int64_t> parent_id;
  std::optional<std::string> name;
  std::optional<std::string> tooltip;
  std::optional<std::string> target;
  std::optional<std::string> icon;
  std::optional<std::string> attr1;
  std::optional<std::string> attr2;
  std::optional<bool> separated;
  utils::Value current;  // of any type: the boolean true or the text "YES" marks the entry
  // Read only when the condition has a type; ReadQuery leaves it at 0 because its entries carry no
  // condition.
  int source_id = 0;
  std::optional<int64_t> auth_id;
  condition::Condition condition;
};

// A row of a query list; the columns are matched by their lower-cased names.
struct QueryRow {
  // A column that the query does not select leaves its field empty, so a query of just id, name
  // and current is enough. Columns without a field here are passed over.
  std::optional<int64_t> id;
  std::optional<int64_t> id_parent;
  std::optional<std::string> name;
  std::optional<std::string> tooltip;
  std::optional<std::string> target;
  std::optional<std::string> icon;
  std::optional<std::string> attribute_01;
  std::optional<std::string> attribute_02;
  utils::Value current;

  static constexpr auto kDbFields = std::tuple{
      utils::Db("id", &QueryRow::id),
      utils::Db("id_parent", &QueryRow::id_parent),
      utils::Db("name", &QueryRow::name),
      utils::Db("tooltip", &QueryRow::tooltip),
      utils::Db("target", &QueryRow::target),
      utils::Db("icon", &QueryRow::icon),
      utils::Db("attribute_01", &QueryRow::attribute_01),
      utils::Db("attribute_02", &QueryRow::attribute_02),
      utils::Db("current", &QueryRow::current),
  };
};

// The raw value of a column with the type name the data-source layer would
// give it.
utils::Value RawValue(const common::pg::Row& row, int col) {
  // Upper-casing lets KindOf in IsCurrent see one spelling for both kinds of list, so a column
  // typed bool arrives as BOOL.
  return utils::Value{row.Get(col), common::strings::AsciiUpper(row.Columns()[static_cast<size_t>(col)].type_name)};
}

// Decides by the value's type first. A null value, or a boolean that cannot be read, counts as
// unmarked rather than as an error. Text must match exactly: "yes" and "YES " with a trailing
// blank both give false, as does a value of any other kind.
bool IsCurrent(const utils::Value& v) {
  if (!v.text) return false;
  switch (utils::KindOf(v.type_name)) {
    case utils::Kind::kBool: {
      bool b = false;
      return utils::ScanInto(v, b) && b;
    }
    case utils::Kind::kText:
      return *v.text == "YES";
    default:
      return false;
  }
}

common::Result<std::vector<RawEntry>> ReadStatic(const RequestScope& rq, int list_id, std::string_view anchor,
                                                 const session::Session& session, common::pg::Executor& xdb) {
  diag::Detail(rq, "> Getting list entries for list id: {}", list_id);
  ASSIGN_OR_RETURN(
      common::pg::QueryResult rows,
      MetaQuery(rq, xdb, kReadStatic, {std::to_string(list_id), session.Get(session::kPage), std::string(anchor)}));
  std::vector<RawEntry> entries;
  entries.reserve(static_cast<size_t>(rows.RowCount()));
  for (const common::pg::Row& row : rows) {
    RawEntry e;
    // Columns are read by position, so these numbers must follow the select list of kReadStatic.
    // ScanCondition starts at 9 and the next column read is 14, which leaves 9 to 13 for the
    // condition. A value that fails to scan ends the whole read.
    ASSIGN_OR_RETURN(e.id, common::pg::ScanOptInt64(row, 0));
    ASSIGN_OR_RETURN(e.parent_id, common::pg::ScanOptInt64(row, 1));
    e.name = row.Get(2);
    e.target = row.Get(3);
    e.icon = row.Get(4);
    e.attr1 = row.Get(5);
    e.attr2 = row.Get(6);
    ASSIGN_OR_RETURN(e.separated, common::pg::ScanOptBool(row, 7));
    e.current = RawValue(row, 8);
    ASSIGN_OR_RETURN(e.condition, condition::ScanCondition(row, 9));
    ASSIGN_OR_RETURN(e.source_id, common::pg::ScanInt32(row, 14));
    e.tooltip = row.Get(15);
    ASSIGN_OR_RETURN(e.auth_id, common::pg::ScanOptInt64(row, 16));
    entries.push_back(std::move(e));
  }
  diag::Detail(rq, "< Query done");
  return entries;
}

// The arguments of a query list's query in the dialect of its data source.
std::vector<Bind> QueryArgs(const ds::Tx& tx, std::string_view query, const std::vector<std::string>& input,
                            const std::map<std::string, std::string>& values) {
  // Oracle binds go by name: the names come from the query text, and the list's declared input is
  // not used. For "g = :GRP and h = :H or g2 = :GRP" this gives two binds, GRP and H. A name
  // without a session value is passed on as nullopt and still gets its bind.
  if (tx.Type() == "oracle") {
    const std::vector<std::string> names = query::OracleBindNames(query);
    return query::NamedBinds(names, [&values](std::string_view name) -> std::optional<std::string> {
      auto it = values.find(std::string(name));
      if (it == values.end()) return std::nullopt;
      return it->second;
    });
  }
  // PostgreSQL arguments are positional: the first name in input supplies $1. For a data source of
  // any other type the query runs without arguments.
  if (tx.Type() == "postgresql") return utils::PrepareParams(values, input);
  return {};
}

common::Result<std::vector<RawEntry>> ReadQuery(const RequestScope& rq, int list_id, session::Session& session,
                                                common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::Row row,
                   MetaQueryRow(rq, xdb, kReadQuery, {std::to_string(list_id)}));
  std::optional<std::string> query = row.Get(0);
  ASSIGN_OR_RETURN(std::vector<std::string> input, common::pg::ScanTexts(row, 1));
  ASSIGN_OR_RETURN(int source_id, common::pg::ScanInt32(row, 2));
  // Checked before GetTx, so a list without a query never asks for a data-source transaction.
  if (!query) return common::Err("Source for dynamic list is required");

  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, source_id, session));
  const std::vector<Bind> args = QueryArgs(*tx, *query, input, session.Values());
  ASSIGN_OR_RETURN(common::datasource::Rows rows, tx->Query(rq.ctx, *query, args));
  std::vector<QueryRow> scanned;
  RETURN_IF_ERROR(utils::ScanRowsToSlice(rows, scanned));

  std::vector<RawEntry> entries;
  entries.reserve(scanned.size());
  for (QueryRow& r : scanned) {
    // The fields separated, auth_id and condition keep their defaults, so it is up to the query
    // itself to select the rows the user may see.
    RawEntry e;
    e.id = r.id;
    e.parent_id = r.id_parent;
    e.name = std::move(r.name);
    e.tooltip = std::move(r.tooltip);
    e.target = std::move(r.target);
    e.icon = std::move(r.icon);
    e.attr1 = std::move(r.attribute_01);
    e.attr2 = std::move(r.attribute_02);
    e.current = std::move(r.current);
    entries.push_back(std::move(e));
  }
  return entries;
}

// The first placed entry with `id`: the roots in order, each depth first.
ListItem* FindPlaced(std::vector<ListItem>& items, int64_t id) {
  // The returned pointer refers into a vector and is good only until that vector grows; Prepare
  // uses it at once and looks the parent up afresh for each entry. An item is compared before its
  // children, and an earlier root wins over a later one with the same id.
  for (ListItem& item : items) {
    if (item.id == id) return &item;
    if (ListItem* found = FindPlaced(item.childs, id)) return found;
  }
  return nullptr;
}

common::Result<std::vector<ListItem>> Prepare(const RequestScope& rq, const std::vector<RawEntry>& entries,
                                              session::Session& session, common::pg::Executor& xdb) {
  // Ids of the entries refused so far. Passing a refusal on through this set hides a whole
  // subtree, however deep: if 12 is refused, its child 13 is added too, and a child of 13 is then
  // caught the same way.
  std::set<int64_t> excluded;
  std::vector<ListItem> roots;
  auto sub = [&](const std::optional<std::string>& text, const char* mode) {
    return text ? subs::Substitute(rq, *text, mode, session, xdb) : std::string();
  };
  for (const RawEntry& e : entries) {
    const std::string& name = e.name ? *e.name : std::string();
    const int64_t id = e.id.value_or(0);
    diag::Detail(rq, "> List entry: {}", name);
    // Tested before authorization and condition, so neither is evaluated under a hidden entry and
    // a failing condition there cannot fail the list.
    if (e.parent_id && excluded.contains(*e.parent_id)) {
      excluded.insert(id);
      diag::Detail(rq, "Excluding from rendering, due to excluded parent");
      diag::Detail(rq, "< List entry: {}", name);
      continue;
    }
    ASSIGN_OR_RETURN(authriz::Answer answer,
                     authriz::IsAuthorized(rq, e.auth_id, authriz::Component{std::to_string(id), "LIST_ITEM"},
                                           session, xdb));
    if (!answer.authorized) {
      diag::Detail(rq, "Authorization not passed. Excluding from rendering");
      excluded.insert(id);
      continue;
    }
    // The data source is fetched only for an entry that has a condition.
    if (e.condition.type) {
      ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, e.source_id, session));
      ASSIGN_OR_RETURN(bool passed, e.condition.Check(rq, session.Values(), *tx));
      if (!passed) {
        diag::Detail(rq, "Condition not passed. Excluding from rendering");
        excluded.insert(id);
        continue;
      }
    }

    ListItem item;
    item.id = id;
    item.name = sub(e.name, subs::kRaw);
    item.tooltip = sub(e.tooltip, subs::kHtmlAttr);
    item.icon = sub(e.icon, subs::kHtmlAttr);
    item.target = sub(e.target, subs::kHref);
    item.attr1 = sub(e.attr1, subs::kHtmlAttr);
    item.separated = e.separated.value_or(false);
    item.attr2 = sub(e.attr2, subs::kHtmlAttr);
    item.current = IsCurrent(e.current);

    if (e.parent_id) {
      // An entry whose parent is not placed (yet) is dropped; it is not
      // excluded, but its children find no parent either.
      if (ListItem* parent = FindPlaced(roots, *e.parent_id)) parent->childs.push_back(std::move(item));
    } else {
      roots.push_back(std::move(item));
    }
    diag::Detail(rq, "< List entry: {}", name);
  }
  return roots;
}

}  // namespace

common::Result<std::vector<ListItem>> GetList(const RequestScope& rq, int list_id, std::string_view anchor,
                                              session::Session& session, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kGetListType, {std::to_string(list_id)}));
  ASSIGN_OR_RETURN(std::string type, common::pg::ScanText(row, 0));
  std::vector<RawEntry> entries;
  if (type == kStatic) {
    ASSIGN_OR_RETURN(entries, ReadStatic(rq, list_id, anchor, session, xdb));
  } else if (type == kQuery) {
    ASSIGN_OR_RETURN(entries, ReadQuery(rq, list_id, session, xdb));
  } else {
    return common::Err("List type not defined");
  }
  return Prepare(rq, entries, session, xdb);
}

}  // namespace muro::list
