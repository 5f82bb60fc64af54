/*
 * Runs the repository's statements over the pool and turns their rows into components, keys or
 * script text. Component rows are read by ReadComponents, which fills fields by column name; in
 * the other direction ComponentArrayLiteral packs a list into one text parameter for the script
 * statements. GetExportList alone assembles statement text at run time: column names are checked
 * against kColumns before they enter it, while values travel as numbered parameters. Nothing is
 * kept between calls, and a failed query or read ends the call with its error.
 */
#include "dorv/pkg/app/export.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include <fmt/chrono.h>
#include <fmt/core.h>

#include "common/pg/literal.h"
#include "common/pg/pool.h"
#include "common/pg/result.h"
#include "common/strings/strings.h"
#include "dorv/pkg/app/export_statements.h"

namespace dorv::app {
namespace {

using common::Err;
using common::pg::Param;

constexpr int64_t kDefaultPageSize = 25;

// The only names written into the list's text as column references.
constexpr std::array<std::string_view, 7> kColumns = {"id", "type", "name", "author", "folder", "date", "subtype"};

// The match is exact and case-sensitive, so "Name" or "c.name" does not pass.
bool IsColumn(std::string_view name) { return std::find(kColumns.begin(), kColumns.end(), name) != kColumns.end(); }

// Columns are fetched by name, so the order in the select does not matter, but each statement read
// this way must return all seven. A NULL stays an empty optional.
common::Result<ExportComponent> ReadComponent(const common::pg::Row& row) {
  ExportComponent c;
  ASSIGN_OR_RETURN(c.id, row.Get("id"));
  ASSIGN_OR_RETURN(c.type, row.Get("type"));
  ASSIGN_OR_RETURN(c.name, row.Get("name"));
  ASSIGN_OR_RETURN(c.author, row.Get("author"));
  ASSIGN_OR_RETURN(c.folder, row.Get("folder"));
  ASSIGN_OR_RETURN(c.date, row.Get("date"));
  ASSIGN_OR_RETURN(c.subtype, row.Get("subtype"));
  return c;
}

common::Result<std::vector<ExportComponent>> ReadComponents(const common::pg::QueryResult& r) {
  std::vector<ExportComponent> out;
  out.reserve(static_cast<size_t>(r.RowCount()));
  for (const common::pg::Row& row : r) {
    // One unreadable row fails the whole list; the rows read so far are dropped.
    ASSIGN_OR_RETURN(ExportComponent c, ReadComponent(row));
    out.push_back(std::move(c));
  }
  return out;
}

common::Result<std::string> ScriptOf(const common::Context& ctx, common::pg::Conn& conn,
                                      const std::vector<ExportComponent>& list) {
  ASSIGN_OR_RETURN(common::pg::Row row, conn.QueryRow(ctx, kExportComponents, {ComponentArrayLiteral(list)}));
  return row.Get(0).value_or("");
}

}  // namespace

// The positions here are the contract: the server reads the row by place, so the order must stay
// that of export.component, with date before folder, unlike in ReadComponent.
std::string ComponentArrayLiteral(const std::vector<ExportComponent>& list) {
  common::pg::NullableTexts rows;
  rows.reserve(list.size());
  for (const ExportComponent& c : list) {
    rows.push_back(common::pg::RowLiteral({c.type, c.id, c.name, c.author, c.date, c.folder, c.subtype}));
  }
  return common::pg::ArrayLiteral(rows);
}

common::Result<std::string> Export(const common::Context& ctx, common::pg::Pool& pool) {
  ASSIGN_OR_RETURN(common::pg::Row row, pool.QueryRow(ctx, kExportApplication));
  std::optional<std::string> script = row.Get(0);
  // Unlike ScriptOf, which turns a NULL into empty text, this refuses it, so a caller cannot take
  // an empty script for a whole application.
  if (!script) return Err("the repository gave no application script");
  return *std::move(script);
}

// Each value is pushed before its placeholder is written, so args.size() is its number. With type
// EQ "LIST", name LIKE "ORD" and no limit, the text gains "WHERE c.type = $1 AND lower(c.name)
// like lower('%'||$2||'%') LIMIT $3" and the third value is "26".
common::Result<ExportList> GetExportList(const common::Context& ctx, common::pg::Pool& pool,
                                         const rqp::QueryOptions& opts) {
  std::string sql(kSelectExportComponents);
  std::vector<Param> args;
  std::vector<std::string> conditions;
  for (const rqp::Filter& f : opts.filters) {
    // This check must precede the use of f.name below, where the name becomes part of the
    // statement text.
    if (!IsColumn(f.name)) continue;
    // The time is compared as the text the list shows: lower() takes no
    // timestamp, and a value such as "02.01.2026" would read month first.
    const std::string column = f.name == "date" ? "to_char(c.date,'dd.mm.yyyy hh24:mi:ss')" : "c." + f.name;
    if (f.method == "EQ") {
      args.push_back(f.value);
      conditions.push_back(fmt::format("{} = ${}", column, args.size()));
    } else if (f.method == "LIKE") {
      args.push_back(f.value);
      conditions.push_back(fmt::format("lower({}) like lower('%'||${}||'%')", column, args.size()));
    }
  }
  for (size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  if (!opts.sort_by.empty() && IsColumn(opts.sort_by)) {
    // The direction is one of two fixed words, so the caller's text is not copied in. Dates sort
    // by the column itself, in time order, not by the day-first text used in filters. PostgreSQL
    // would put NULLs first for DESC, hence the explicit "nulls last".
    sql += fmt::format(" ORDER BY c.{} {} nulls last", opts.sort_by,
                       common::strings::AsciiUpper(opts.sort_order) == "DESC" ? "DESC" : "ASC");
  }
  const int64_t size = opts.limit == 0 ? kDefaultPageSize : opts.limit;
  ExportList list;
  // One row more than the page tells whether a next page exists. A page as
  // large as a 64-bit count asks for every row there is: one more would not
  // fit. The sums below stay in range, since they count rows that came back.
  args.push_back(std::to_string(size < std::numeric_limits<int64_t>::max() ? size + 1 : size));
  sql += fmt::format(" LIMIT ${}", args.size());
  if (opts.offset != 0) {
    args.push_back(std::to_string(opts.offset));
    sql += fmt::format(" OFFSET ${}", args.size());
    // Clamped at the first row: offset 25 with size 5 gives "20", offset 10 with size 25 gives
    // "0".
    list.pagination.prev = std::to_string(std::max<int64_t>(opts.offset - size, 0));
  }
  ASSIGN_OR_RETURN(common::pg::QueryResult r, pool.Query(ctx, sql, args));
  ASSIGN_OR_RETURN(list.data, ReadComponents(r));
  // With size 25 and offset 0, 26 rows set next to "25", and the extra row is cut off before the
  // page is returned.
  if (static_cast<int64_t>(list.data.size()) > size) {
    list.pagination.next = std::to_string(size + opts.offset);
    list.data.resize(static_cast<size_t>(size));
  }
  // Counted after the cut, so the extra row is left out: 20 rows at offset 10 give "11 - 30".
  if (!list.data.empty()) {
    list.pagination.current = fmt::format("{} - {}", opts.offset + 1, opts.offset + static_cast<int64_t>(list.data.size()));
  }
  return list;
}

common::Result<std::string> ExportComponents(const common::Context& ctx, common::pg::Pool& pool,
                                             const std::vector<ExportComponent>& list) {
  ASSIGN_OR_RETURN(common::pg::PooledConn conn, pool.Acquire(ctx));
  return ScriptOf(ctx, *conn, list);
}

common::Result<std::vector<ExportComponent>> GetFullComponentsList(const common::Context& ctx,
                                                                   common::pg::Pool& pool) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, pool.Query(ctx, kSelectExportComponents));
  return ReadComponents(r);
}

common::Result<std::set<std::pair<std::string, std::string>>> GetComponentKeys(const common::Context& ctx,
                                                                               common::pg::Pool& pool) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, pool.Query(ctx, kSelectComponentKeys));
  std::set<std::pair<std::string, std::string>> keys;
  for (const common::pg::Row& row : r) keys.emplace(row.Get(0).value_or(""), row.Get(1).value_or(""));
  return keys;
}

common::Result<std::vector<ExportComponent>> GetComponentsListUpdatedAfter(
    const common::Context& ctx, common::pg::Pool& pool, std::chrono::system_clock::time_point after) {
  // Sent in UTC. The view's times carry no zone (they are the wall-clock
  // times of the sessions that wrote them), and the server reads the
  // parameter as such a time, so this agrees on a server whose time zone is
  // UTC.
  const auto micros = std::chrono::time_point_cast<std::chrono::microseconds>(after);
  // PostgreSQL keeps times to the microsecond, so the cast drops nothing it could store; %S writes
  // the fraction after the seconds.
  const std::string utc = fmt::format("{:%Y-%m-%d %H:%M:%S}+00", micros);
  ASSIGN_OR_RETURN(common::pg::QueryResult r, pool.Query(ctx, kSelectComponentsUpdatedAfter, {utc}));
  return ReadComponents(r);
}

common::Result<std::optional<ExportComponent>> GetExportComponentByIdAndType(const common::Context& ctx,
                                                                             common::pg::Pool& pool,
                                                                             const std::string& id,
                                                                             const std::string& type) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, pool.Query(ctx, kSelectComponentByIdAndType, {id, type}));
  if (r.RowCount() == 0) return std::optional<ExportComponent>();
  ASSIGN_OR_RETURN(ExportComponent c, ReadComponent(r.At(0)));
  return std::optional<ExportComponent>(std::move(c));
}

common::Result<std::vector<std::string>> ExportComponentsListToScriptsArray(
    const common::Context& ctx, common::pg::Pool& pool, const std::vector<ExportComponent>& list) {
  std::vector<std::string> scripts;
  if (list.empty()) return scripts;
  ASSIGN_OR_RETURN(common::pg::QueryResult r, pool.Query(ctx, kExportComponentScripts, {ComponentArrayLiteral(list)}));
  // Callers pair scripts with components by index, so a differing count is an error rather than a
  // shifted result. A NULL script below still takes its place, as empty text.
  if (static_cast<size_t>(r.RowCount()) != list.size()) {
    return common::Errf("the export gave {} scripts for {} components", r.RowCount(), list.size());
  }
  scripts.reserve(list.size());
  for (const common::pg::Row& row : r) scripts.push_back(row.Get(0).value_or(""));
  return scripts;
}

}  // namespace dorv::app
