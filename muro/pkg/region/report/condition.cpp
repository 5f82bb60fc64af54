/*
 * Turns one stored condition into SQL text: BuildCondition chooses the form by kind, looks up the
 * column where one is needed, and hands over to Search, QuickSearch or ColumnTest. Values are
 * bound on the wrapper, while column names and format masks become part of the text through Ident
 * and Literal. Paths that give no condition return before binding, so no placeholder is left
 * without a use.
 */
#include "muro/pkg/region/report/condition.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "muro/pkg/region/internal/condition_sql.h"

namespace muro::region::report {

using internal::Ident;
using internal::Literal;

ColumnsByName::ColumnsByName(std::span<const ColumnSettings> columns) {
  for (const ColumnSettings& c : columns) {
    // A repeated name fails to insert and so is kept out of the ordered list too. Both containers
    // hold pointers into the caller's columns.
    if (c.name && by_name_.emplace(*c.name, &c).second) in_order_.push_back(&c);
  }
}

const ColumnSettings* ColumnsByName::Find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

namespace {

std::string_view SourceName(const ColumnSettings& c) { return c.source_name ? *c.source_name : std::string_view(); }

std::string Search(const ColumnsByName& columns, query::Wrapper& w, const TemplateCondition& c) {
  const std::string& dialect = w.GetDialect();
  std::vector<const ColumnSettings*> searched;
  for (const ColumnSettings* col : columns.InOrder()) {
    if (col->searchable && col->col_type != "HIDDEN" && col->source_name) searched.push_back(col);
  }
  // Must stay ahead of w.Var, which would otherwise leave a bind that no SQL refers to. One
  // placeholder then serves all the predicates.
  if (searched.empty()) return "";
  // PostgreSQL binds the stored value as it is, NULL included.
  const std::string p = w.Var(dialect == query::kPostgreSQL ? c.value1 : c.value1.value_or(""));
  std::vector<std::string> predicates;
  predicates.reserve(searched.size());
  for (const ColumnSettings* col : searched) {
    std::string operand = Ident(dialect, SourceName(*col));
    // to_char already yields text, so only an unmasked column needs the PostgreSQL cast.
    if (col->format_mask) {
      operand = fmt::format("to_char({},{})", operand, Literal(*col->format_mask));
    } else if (dialect == query::kPostgreSQL) {
      operand += "::text";
    }
    predicates.push_back(internal::SearchPredicate(dialect, operand, p));
  }
  // The parentheses keep the OR group whole when it is joined to other conditions.
  return fmt::format("({})", fmt::join(predicates, " OR "));
}

std::string ColumnTest(const ColumnSettings& col, query::Wrapper& w, const TemplateCondition& c) {
  const std::string& dialect = w.GetDialect();
  std::string operand = Ident(dialect, SourceName(col));
  // The cast follows the data type and the operator: a NUMBER column SAL tested by EQUAL gives
  // "SAL"::numeric = $1.
  if (dialect == query::kPostgreSQL) {
    operand += "::" + internal::CastName(col.data_type, internal::IsWindowOperator(c.operator_));
  }
  return internal::OperatorCondition(w, internal::Region::kReport, operand, c.operator_, c.value1, c.value2);
}

std::string QuickSearch(const ColumnSettings& col, query::Wrapper& w, const TemplateCondition& c) {
  // NULL is bound as an empty text, so the pattern becomes '%%' and matches every non-null value.
  const std::string p = w.Var(c.value1.value_or(""));
  const std::string column = Ident(query::kPostgreSQL, SourceName(col));
  if (col.format_mask) {
    return fmt::format("lower(to_char({},{})) like '%'||lower({})||'%'", column, Literal(*col.format_mask), p);
  }
  return fmt::format("lower({}::text) like '%'||lower({})||'%'", column, p);
}

}  // namespace

std::string BuildCondition(const ColumnsByName& columns, query::Wrapper& w, const TemplateCondition& c) {
  if (c.condition == "SEARCH") return Search(columns, w, c);
  if (c.condition != "FILTER" && c.condition != "HIGHLIGHT" && c.condition != "QUICK_SEARCH") return "";
  const ColumnSettings* col = c.column ? columns.Find(*c.column) : nullptr;
  if (col == nullptr || !col->source_name) return "";
  // In other dialects a quick search goes on to ColumnTest, so there it needs a known operator.
  if (c.condition == "QUICK_SEARCH" && w.GetDialect() == query::kPostgreSQL) return QuickSearch(*col, w, c);
  return ColumnTest(*col, w, c);
}

std::string GetInterval(std::string_view dialect, const TemplateCondition& c) {
  return internal::Interval(dialect, c.operator_, c.value1.value_or(""), c.value2.value_or(""));
}

}  // namespace muro::region::report
