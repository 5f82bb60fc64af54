/*
 * Turns a FetchOptions into one SQL statement with its binds; both builders call the same Build
 * and differ only in the dialect name they pass. Build prepares the report query's own binds, adds
 * flags, column texts, filters and the sort to one Wrapper, then hands that wrapper to the paging
 * step, whose result yields the final text. Readers take the result by position, so the order of
 * the Select calls is part of the contract.
 */
#include "muro/pkg/region/report/query_builder.h"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "common/strings/strings.h"
#include "muro/pkg/region/internal/condition_sql.h"
#include "muro/pkg/region/report/condition.h"
#include "muro/pkg/region/tabular/tabular.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/sql/query/bind_scan.h"
#include "muro/pkg/sql/query/paging.h"
#include "muro/pkg/sql/query/wrapper.h"
#include "muro/pkg/utils/params.h"

namespace muro::region::report {

using common::datasource::Bind;
using internal::Ident;
using internal::Literal;

namespace {

// Ignores case: a stored "desc" gives DESC. Other text gives an empty string, which leaves the
// direction to the database, ascending by default.
std::string_view Order(std::string_view order) {
  const std::string u = common::strings::AsciiUpper(order);
  if (u == "ASC") return "ASC";
  if (u == "DESC") return "DESC";
  return "";
}

ReportQuery Build(std::string_view dialect, const FetchOptions& opts, const session::Session& session) {
  const std::map<std::string, std::string> values = session.Values();
  const bool pg = dialect == query::kPostgreSQL;
  std::vector<Bind> args;
  if (pg) {
    args = utils::PrepareParams(values, opts.input);
  } else {
    args = query::NamedBinds(query::OracleBindNames(opts.source),
                             [&](std::string_view name) -> std::optional<std::string> {
                               // A bind name the session does not hold yields nullopt, which stays
                               // distinct from a value that is empty text.
                               auto it = values.find(std::string(name));
                               if (it == values.end()) return std::nullopt;
                               return it->second;
                             });
  }
  const ColumnsByName columns(opts.cols);
  query::Wrapper w = query::Wrapper::NewWithDialect(dialect, opts.source, "src", std::move(args));

  ReportQuery q;
  for (size_t i = 0; i < opts.highlights.size(); ++i) {
    const TemplateCondition& h = opts.highlights[i];
    if (h.active != true) continue;
    const std::string cond = BuildCondition(columns, w, h);
    if (cond.empty()) continue;
    // Counted from the position in the list, not from the flags made so far: with highlight 2
    // inactive and 3 building to nothing, the flags are numbered 1 and 4.
    const int j = static_cast<int>(i) + 1;
    // A condition that evaluates to NULL gives a NULL flag on PostgreSQL but 0 on Oracle, through
    // the else branch.
    w.Select({pg ? fmt::format("{} dorv_hl{}", cond, j)
                 : fmt::format("(case when {} then 1 else 0 end) dorv_hl{}", cond, j)});
    q.highlight_flags.push_back(j);
  }
  for (const ColumnSettings& c : opts.cols) {
    const std::string column = Ident(dialect, c.source_name.value_or(""));
    if (c.format_mask) {
      w.Select({fmt::format("to_char({},{})", column, Literal(*c.format_mask))});
    } else {
      w.Select({pg ? column + "::varchar" : fmt::format("to_char({})", column)});
    }
  }
  // Unlike the highlights, filters are applied without a look at their active flag, so the list
  // must hold only those that are to count.
  for (const TemplateCondition& f : opts.filters) {
    std::string cond = BuildCondition(columns, w, f);
    if (!cond.empty()) w.Where(std::move(cond));
  }
  if (opts.sorting) {
    if (const ColumnSettings* c = columns.Find(opts.sorting->column); c != nullptr && c->source_name) {
      // Qualified with "src" so that the source value is sorted, not its text. PostgreSQL names
      // the output of "id"::varchar id as well, and ordering by the bare name would put 10 before
      // 9.
      w.Sort(fmt::format("{} {}", internal::Qualified(dialect, "src", *c->source_name), Order(opts.sorting->order)));
    }
  }
  // With a limit of 2 three rows are read; a limit of 0 or less reads all. The wrapper is moved
  // from here, so every select, filter and sort must be added before.
  query::Wrapper paged =
      query::PageInOrder(std::move(w), tabular::RowsToRead(opts.limit, tabular::NonPositiveLimit::kAllRows).value_or(0),
                         opts.offset > 0 ? opts.offset : 0);
  query::Statement st = paged.Build();
  q.sql = std::move(st.sql);
  q.binds = std::move(st.binds);
  return q;
}

}  // namespace

ReportQuery PostgresqlQueryBuilder::BuildQuery(const FetchOptions& opts, const session::Session& session) const {
  return Build(query::kPostgreSQL, opts, session);
}

ReportQuery OracleQueryBuilder::BuildQuery(const FetchOptions& opts, const session::Session& session) const {
  return Build(query::kOracle, opts, session);
}

// The type is compared exactly, so a spelling such as "Oracle" gets the error.
common::Result<std::unique_ptr<ReportQueryBuilder>> NewQueryBuilder(std::string_view db_type) {
  if (db_type == query::kPostgreSQL) return std::unique_ptr<ReportQueryBuilder>(std::make_unique<PostgresqlQueryBuilder>());
  if (db_type == query::kOracle) return std::unique_ptr<ReportQueryBuilder>(std::make_unique<OracleQueryBuilder>());
  return common::Errf("no report query for a data source of type {}", db_type);
}

}  // namespace muro::region::report
