/*
 * Loads page items from the repository and works out their state for one session. Each Get
 * function pins one query text and reads rows through ReadItems; all but GetPageItemsSet then pass
 * them through Visible, which drops what the session may not see. The Item methods later fill in
 * the read-only flag, the default and the list of values, using the transaction of the item's own
 * data source, while the repository is read through xdb. Session values are the shared state:
 * SetDefaultValue writes them, and conditions and list queries read them, so the order of calls
 * affects the result.
 */
#include "muro/pkg/item/item.h"

#include <fmt/core.h>

#include <cassert>
#include <memory>
#include <span>
#include <utility>

#include "common/datasource/datasource.h"
#include "common/pg/conn.h"
#include "common/pg/literal.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/item/statements.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/sql/query/bind_scan.h"
#include "muro/pkg/sql/query/wrapper.h"
#include "muro/pkg/subs/subs.h"
#include "muro/pkg/utils/params.h"
#include "muro/pkg/utils/rows.h"
#include "muro/pkg/utils/text_form.h"
#include "muro/pkg/request/meta.h"

namespace muro::item {
namespace {

using common::datasource::Bind;
using common::datasource::Rows;

constexpr const char* kNotEnoughColumns = "not enough columns to display the list";
// Bounds one answer of Search; GetLov sets no such limit.
constexpr int kSearchLimit = 100;

// Reads column `col` of `row` into `out` as the database client scans it.
template <typename T>
common::Status Scan(const common::pg::Row& row, int col, T& out) {
  const utils::Value v{row.Get(col), std::string()};
  if (auto st = utils::ScanInto(v, out); !st) {
    // The error carries the column's number and name, which helps to find a position in ScanItem
    // that no longer fits the select list.
    return common::Err(utils::internal::ScanError(col, row.Columns()[col].name, st.error()));
  }
  return common::Ok();
}

// A text[] column; NULL reads as no names.
common::Status ScanNames(const common::pg::Row& row, int col, std::vector<std::string>& out) {
  // Cleared first, so NULL and a failed parse both leave an empty list.
  out.clear();
  const std::optional<std::string> text = row.Get(col);
  if (!text) return common::Ok();
  common::Result<common::pg::NullableTexts> names = common::pg::ParseArray(*text);
  if (!names) return common::Err(utils::internal::ScanError(col, row.Columns()[col].name, names.error()));
  out.reserve(names->size());
  // A NULL element becomes an empty name instead of being skipped, so the names after it keep
  // their positions.
  for (auto& name : *names) out.push_back(name.value_or(""));
  return common::Ok();
}

// The five condition columns starting at `col`.
common::Status ScanCondition(const common::pg::Row& row, int col, condition::Condition& out) {
  RETURN_IF_ERROR(Scan(row, col, out.type));
  RETURN_IF_ERROR(Scan(row, col + 1, out.first));
  RETURN_IF_ERROR(ScanNames(row, col + 2, out.first_input));
  RETURN_IF_ERROR(Scan(row, col + 3, out.second));
  return ScanNames(row, col + 4, out.second_input);
}

// Columns are read by position, not by name. A column added to or removed from the middle of the
// items query shifts every number after it, and both places must change together.
common::Result<Item> ScanItem(const common::pg::Row& row) {
  Item it;
  RETURN_IF_ERROR(Scan(row, 0, it.id));
  RETURN_IF_ERROR(Scan(row, 1, it.name));
  RETURN_IF_ERROR(Scan(row, 2, it.type));
  RETURN_IF_ERROR(Scan(row, 3, it.label));
  RETURN_IF_ERROR(Scan(row, 4, it.placeholder));
  RETURN_IF_ERROR(Scan(row, 5, it.required));
  RETURN_IF_ERROR(Scan(row, 6, it.column));
  RETURN_IF_ERROR(Scan(row, 7, it.new_row));
  RETURN_IF_ERROR(Scan(row, 8, it.mask));
  RETURN_IF_ERROR(Scan(row, 9, it.lov));
  RETURN_IF_ERROR(ScanNames(row, 10, it.lov_input));
  // Column 11 is the id again, the one the form matches buttons by; the
  // text form of a uuid is already the form `id` holds.
  RETURN_IF_ERROR(Scan(row, 12, it.default_type));
  RETURN_IF_ERROR(Scan(row, 13, it.default_val));
  RETURN_IF_ERROR(ScanNames(row, 14, it.default_input));
  // NULL leaves the settings as the Item was constructed with.
  if (std::optional<std::string> js = row.Get(15)) it.js_settings.text = std::move(*js);
  RETURN_IF_ERROR(Scan(row, 16, it.max_length));
  // A condition takes five columns: 17 to 21 here and 22 to 26 for the read-only one, so the
  // sequence follows at 27.
  RETURN_IF_ERROR(ScanCondition(row, 17, it.disp_cond));
  RETURN_IF_ERROR(ScanCondition(row, 22, it.read_cond));
  RETURN_IF_ERROR(Scan(row, 27, it.sequence));
  RETURN_IF_ERROR(Scan(row, 28, it.source_id));
  RETURN_IF_ERROR(Scan(row, 29, it.tooltip));
  RETURN_IF_ERROR(Scan(row, 30, it.trim));
  RETURN_IF_ERROR(Scan(row, 31, it.auth_id));
  RETURN_IF_ERROR(Scan(row, 32, it.pre_text));
  RETURN_IF_ERROR(Scan(row, 33, it.post_text));
  RETURN_IF_ERROR(Scan(row, 34, it.css_class));
  RETURN_IF_ERROR(Scan(row, 35, it.is_protected));
  return it;
}

// The items query of one set of filters, built on its first use; `filters`
// are those of the first call, whose values do not change the text.
const std::string& PinnedItemsQuery(std::span<const Filter> filters) {
  // Only the text is wanted here; ReadItems collects the values again on each call. The string is
  // never freed, so the reference stays valid until the process ends. Callers keep it in a
  // function-local static, which C++ initialises once even with concurrent requests. A caller must
  // therefore use the same columns, operators and presence of values every time, because later
  // filters do not rebuild the text.
  std::vector<common::pg::Param> ignored;
  return *new std::string(ItemsQuery(filters, ignored));
}

common::Result<std::vector<Item>> ReadItems(const RequestScope& rq, common::pg::Executor& xdb, const std::string& sql,
                                            std::span<const Filter> filters) {
  // Parameters go in filter order, and a filter without a value adds none. GetPageHiddenItems, for
  // example, passes two filters but sends one parameter, the page id. This must agree with how
  // ItemsQuery numbers its placeholders.
  std::vector<common::pg::Param> params;
  for (const Filter& f : filters) {
    if (f.value) params.push_back(*f.value);
  }
  ASSIGN_OR_RETURN(common::pg::QueryResult rows,
                   MetaQuery(rq, xdb, common::pg::StaticText::Pinned(sql), params));
  std::vector<Item> items;
  items.reserve(rows.RowCount());
  for (const common::pg::Row& row : rows) {
    // One unreadable row fails the whole read; no partial list is returned.
    ASSIGN_OR_RETURN(Item it, ScanItem(row));
    items.push_back(std::move(it));
  }
  return items;
}

// The request's transaction on the item's data source.
common::Result<std::shared_ptr<ds::Tx>> TxOf(const RequestScope& rq, const Item& it, session::Session& session) {
  // Every handler that reads items installs the transaction map.
  assert(rq.txs != nullptr);
  return ds::GetTx(rq, it.source_id, session);
}

// The items the session may see, with their texts substituted.
common::Result<std::vector<Item>> Visible(const RequestScope& rq, session::Session& session,
                                          common::pg::Executor& xdb, std::vector<Item> items) {
  std::vector<Item> kept;
  kept.reserve(items.size());
  for (Item& it : items) {
    // Authorization comes before the transaction and the display condition, so a refused item
    // causes no work on its data source. An error in any of these steps fails the whole list
    // instead of leaving the item out. Kept items stay in query order.
    ASSIGN_OR_RETURN(authriz::Answer answer,
                     authriz::IsAuthorized(rq, it.auth_id, authriz::Component{it.id, "ITEM"}, session, xdb));
    if (!answer.authorized) continue;
    ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, TxOf(rq, it, session));
    ASSIGN_OR_RETURN(bool shown, it.disp_cond.Check(rq, session.Values(), *tx));
    if (!shown) continue;
    // Substitution waits until both checks have passed, so nothing is worked out for dropped
    // items. A text that is not set stays unset.
    if (it.label) it.label = subs::Substitute(rq, *it.label, subs::kHtml, session, xdb);
    if (it.tooltip) it.tooltip = subs::Substitute(rq, *it.tooltip, subs::kHtmlAttr, session, xdb);
    if (it.placeholder) it.placeholder = subs::Substitute(rq, *it.placeholder, subs::kHtmlAttr, session, xdb);
    kept.push_back(std::move(it));
  }
  return kept;
}

// The result has no read-only flags, defaults or lists of values worked out yet; the caller asks
// for those through the Item methods.
common::Result<std::vector<Item>> ReadVisible(const RequestScope& rq, session::Session& session,
                                              common::pg::Executor& xdb, const std::string& sql,
                                              std::span<const Filter> filters) {
  ASSIGN_OR_RETURN(std::vector<Item> items, ReadItems(rq, xdb, sql, filters));
  return Visible(rq, session, xdb, std::move(items));
}

bool IsOracle(const ds::Tx& tx) { return tx.Type() == query::kOracle; }

// The arguments of the item's list-of-values query in the transaction's
// dialect.
std::vector<Bind> LovBinds(const ds::Tx& tx, const Item& it, const std::map<std::string, std::string>& values) {
  // Outside Oracle the arguments follow the names in lov_input. For Oracle the names come from the
  // query text itself and lov_input is not used.
  if (!IsOracle(tx)) return utils::PrepareParams(values, it.lov_input);
  const std::vector<std::string> names = query::OracleBindNames(it.lov.value_or(""));
  return query::NamedBinds(names, [&values](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    // A name the session does not hold gives nullopt, which differs from a name held with empty
    // text.
    if (found == values.end()) return std::nullopt;
    return found->second;
  });
}

// Runs a built list query: display text from the first column, value from
// the second.
common::Result<std::vector<LOV>> ReadLov(const common::Context& ctx, ds::Tx& tx, const query::Statement& st) {
  ASSIGN_OR_RETURN(Rows rows, tx.Query(ctx, st.sql, st.binds));
  // Checked on the result's columns, so a query with one column fails even when it finds no rows.
  // Columns after the second are ignored.
  if (rows.columns.size() < 2) return common::Err(kNotEnoughColumns);
  // The type list may be shorter than the column list; a missing type is passed as an empty
  // string.
  auto type_of = [&rows](size_t col) { return col < rows.type_names.size() ? rows.type_names[col] : std::string(); };
  const common::datasource::Text none;
  std::vector<LOV> list;
  list.reserve(rows.rows.size());
  for (const auto& row : rows.rows) {
    list.push_back(LOV{utils::ToString(row.size() > 0 ? row[0] : none, type_of(0)),
                       utils::ToString(row.size() > 1 ? row[1] : none, type_of(1))});
  }
  return list;
}

}  // namespace

common::Status Item::CheckReadOnly(const RequestScope& rq, session::Session& session) {
  // Without a condition type read_only keeps the value it already had.
  if (!read_cond.type) return common::Ok();
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, TxOf(rq, *this, session));
  ASSIGN_OR_RETURN(read_only, read_cond.Check(rq, session.Values(), *tx));
  return common::Ok();
}

common::Status Item::GetLov(const RequestScope& rq, session::Session& session) {
  if (!lov) return common::Ok();
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, TxOf(rq, *this, session));
  const std::vector<Bind> binds = LovBinds(*tx, *this, session.Values());
  // The item's query is wrapped under the alias src, so a filter can be added around it without
  // editing its text. It starts with the item's own binds, and w.Var adds to them.
  query::Wrapper w = query::Wrapper::NewWithDialect(tx->Type(), *lov, "src", binds);
  w.Select({"*"});
  if (type == "AUTOCOMPLETE") {
    // Only the entry of the current value is sent; the browser searches
    // for the others.
    const std::string current = session.Get(GetName());
    // With no current value there is no entry to show, so no query runs and list stays as it was.
    if (current.empty()) return common::Ok();
    // The filter has to name the second column, and that name is known only after the query has
    // been described.
    ASSIGN_OR_RETURN(std::vector<query::ColumnDescription> columns,
                     query::GetColumnDescriptions(rq.ctx, tx->sql(), *lov, binds));
    if (columns.size() < 2) return common::Errf("Error rendering item {}: {}", GetName(), kNotEnoughColumns);
    // The session holds the value, not the display text, so the second column is compared. For a
    // query selecting name and code with the session holding 75, the filter is on src.code and
    // leaves the entry whose code is 75.
    w.Where(fmt::format("{}.{} = {}", "src", columns[1].name, w.Var(current)));
  }
  common::Result<std::vector<LOV>> entries = ReadLov(rq.ctx, *tx, w.Build());
  if (!entries) return common::Wrapf(entries.error(), "Error rendering item {}", GetName());
  // Replaced only after a successful read; a failure leaves the earlier list in place.
  list = std::move(*entries);
  return common::Ok();
}

common::Status Item::SetDefaultValue(const RequestScope& rq, session::Session& session) {
  if (!default_type) return common::Ok();
  const std::string key = GetName();
  // Empty text counts as not set, so a value that was cleared gets the default again on the next
  // call, while any other value is kept.
  if (!session.Get(key).empty()) return common::Ok();
  // Asked for before the kind of default is looked at, so a failure here fails a static default
  // too.
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, TxOf(rq, *this, session));
  if (*default_type == "ITEM") {
    // Copies the first input as the session holds it now. An item that takes its default from
    // another must be handled after it, or it copies empty text.
    if (!default_input.empty()) session.Put(key, session.Get(default_input.front()));
  } else if (*default_type == "STATIC") {
    session.Put(key, default_val.value_or(""));
  } else if (*default_type == "SQL") {
    const std::vector<Bind> binds = utils::PrepareParams(session.Values(), default_input);
    ASSIGN_OR_RETURN(Rows rows, tx->QueryFirstRow(rq.ctx, default_val.value_or(""), binds));
    // No row means no default: the session is left untouched and this is not an error.
    if (rows.rows.empty()) return common::Ok();
    if (rows.columns.empty() || rows.rows.front().empty()) {
      return common::Err("sql: expected 0 destination arguments in Scan, not 1");
    }
    // Only the first column of the first row is used.
    session.Put(key, utils::ToString(rows.rows.front().front(),
                                     rows.type_names.empty() ? std::string() : rows.type_names.front()));
  }
  // A default type other than these three also ends here, with the session unchanged.
  return common::Ok();
}

// Finds entries whose display text, the first column, contains the text in either case: "par"
// finds "Paris". The values in the second column are not searched.
common::Result<std::vector<LOV>> Item::Search(const RequestScope& rq, session::Session& session,
                                              std::string_view text) {
  // An item without a list of values has nothing to search; sending its
  // empty text would only fail in the database.
  if (!lov) return std::vector<LOV>{};
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, TxOf(rq, *this, session));
  const std::vector<Bind> binds = LovBinds(*tx, *this, session.Values());
  ASSIGN_OR_RETURN(std::vector<query::ColumnDescription> columns,
                   query::GetColumnDescriptions(rq.ctx, tx->sql(), *lov, binds));
  // The filter needs only the first column; ReadLov later fails a query that has fewer than two.
  if (columns.empty()) return common::Err(kNotEnoughColumns);
  query::Wrapper w = query::Wrapper::NewWithDialect(tx->Type(), *lov, "src", binds);
  w.Select({"*"});
  const std::string bind = w.Var(std::string(text));
  if (IsOracle(*tx)) {
    // Oracle has no ::text cast, and the quotes make it match the column name exactly as
    // described, including its case.
    w.Where(fmt::format("lower(\"{}\") like lower ('%'||{}||'%')", columns.front().name, bind));
  } else {
    // The cast lets columns that are not text, such as numbers, be searched as text.
    w.Where(fmt::format("lower({}::text) like lower('%'||{}||'%')", columns.front().name, bind));
  }
  w.Limit(kSearchLimit);
  return ReadLov(rq.ctx, *tx, w.Build());
}

common::Result<std::vector<Item>> GetRegionItems(const RequestScope& rq, session::Session& session,
                                                 common::pg::Executor& xdb, std::string_view region_id) {
  // The region id is sent as a parameter on each call; only the query text is kept from the first
  // one.
  const Filter filters[] = {{"id_region", "=", std::string(region_id)}};
  static const std::string& sql = PinnedItemsQuery(filters);
  return ReadVisible(rq, session, xdb, sql, filters);
}

common::Result<std::vector<Item>> GetPageHiddenItems(const RequestScope& rq, std::string_view page_id,
                                                     session::Session& session, common::pg::Executor& xdb) {
  // The second filter has no value to send: it selects the page's items that belong to no region.
  const Filter filters[] = {{"id_page", "=", std::string(page_id)}, {"id_region", "is null", std::nullopt}};
  static const std::string& sql = PinnedItemsQuery(filters);
  return ReadVisible(rq, session, xdb, sql, filters);
}

common::Result<std::vector<Item>> GetPageItems(const RequestScope& rq, std::string_view page_id,
                                               session::Session& session, common::pg::Executor& xdb) {
  const Filter filters[] = {{"id_page", "=", std::string(page_id)}};
  static const std::string& sql = PinnedItemsQuery(filters);
  return ReadVisible(rq, session, xdb, sql, filters);
}

common::Result<std::optional<Item>> GetItemByName(const RequestScope& rq, std::string_view page_id,
                                                  std::string_view name, session::Session& session,
                                                  common::pg::Executor& xdb) {
  const Filter filters[] = {{"id_page", "=", std::string(page_id)}, {"name", "=", std::string(name)}};
  static const std::string& sql = PinnedItemsQuery(filters);
  ASSIGN_OR_RETURN(std::vector<Item> items, ReadVisible(rq, session, xdb, sql, filters));
  // An item that does not exist and one the session may not see both come back as nullopt, so the
  // caller cannot tell them apart.
  if (items.empty()) return std::optional<Item>();
  return std::optional<Item>(std::move(items.front()));
}

// Takes no session and skips Visible: the map also holds items that the session may not see, with
// their texts not substituted. A caller that depends on visibility has to check it separately.
common::Result<std::map<std::string, Item>> GetPageItemsSet(const RequestScope& rq, std::string_view page_id,
                                                            common::pg::Executor& xdb) {
  const Filter filters[] = {{"id_page", "=", std::string(page_id)}};
  static const std::string& sql = PinnedItemsQuery(filters);
  ASSIGN_OR_RETURN(std::vector<Item> items, ReadItems(rq, xdb, sql, filters));
  std::map<std::string, Item> by_name;
  for (Item& it : items) {
    // Taken before the item is moved, since the order in which arguments are evaluated is not
    // fixed.
    std::string key = it.GetName();
    // If two rows give the same name, the later one replaces the earlier.
    by_name.insert_or_assign(std::move(key), std::move(it));
  }
  return by_name;
}

}  // namespace muro::item
