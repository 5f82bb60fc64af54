/*
 * Works out which columns a rule touches, writes each as an operand in the wrapper's dialect and
 * passes it to the shared predicate builders. BuildCondition sends a row search to RowSearch and a
 * column test to ColumnTest; both add the PostgreSQL cast first and then let WithClearText wrap
 * the result. Each returns before binding when it finds no column to compare, so the wrapper gets
 * no value that the SQL doesn't use.
 */
#include "muro/pkg/region/grid/condition.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "muro/pkg/region/internal/condition_sql.h"

namespace muro::region::grid {

using internal::Ident;

ColumnMap::ColumnMap(std::span<const Column> columns) {
  for (const Column& c : columns) {
    // A repeated id fails to insert and is left out of the ordered list too, so a row search
    // doesn't name the same id twice.
    if (by_id_.emplace(c.column_id, &c).second) in_order_.push_back(&c);
  }
}

const Column* ColumnMap::Find(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

namespace {

// A lookup column whose list shows a text for the cleared value compares
// that text where the row has no value.
std::string WithClearText(const ColumnMap& columns, const Column& c, std::string operand) {
  if (!c.parent_col) return operand;
  const Column* parent = columns.Find(*c.parent_col);
  if (parent == nullptr || parent->col_type != "SELECT" || !parent->ls) return operand;
  const ListSettings& ls = *parent->ls;
  if (!ls.clear_option || ls.clear_to_empty || ls.clear_text.empty()) return operand;
  // The PostgreSQL cast is already inside the operand, and a quote in the clear text is doubled:
  // None's becomes 'None''s'.
  return fmt::format("coalesce({},{})", operand, internal::Literal(ls.clear_text));
}

std::string RowSearch(const ColumnMap& columns, query::Wrapper& w, const std::optional<std::string>& value1) {
  const std::string& dialect = w.GetDialect();
  std::vector<const Column*> searched;
  for (const Column* c : columns.InOrder()) {
    if (!c->lookup_col && c->data_type == "STRING" && c->source_column) searched.push_back(c);
  }
  if (searched.empty()) return "";
  // Bound once and shared by all the predicates; an absent value searches for the empty text.
  const std::string p = w.Var(value1.value_or(""));
  std::vector<std::string> predicates;
  predicates.reserve(searched.size());
  for (const Column* c : searched) {
    std::string operand = Ident(dialect, *c->source_column);
    if (dialect == query::kPostgreSQL) operand += "::text";
    predicates.push_back(internal::SearchPredicate(dialect, WithClearText(columns, *c, std::move(operand)), p));
  }
  // The parentheses hold the ORs together when the result is joined to other conditions with AND.
  return fmt::format("({})", fmt::join(predicates, " OR "));
}

std::string ColumnTest(const ColumnMap& columns, query::Wrapper& w, std::string_view op,
                       const std::optional<std::string>& value1, const std::optional<std::string>& value2,
                       const std::optional<std::string>& column_id) {
  if (!column_id) return "";
  const Column* c = columns.Find(*column_id);
  // A filter on a list column compares the text the list shows.
  if (c != nullptr && c->lookup_col) c = columns.Find(*c->lookup_col);
  // Also catches a lookup id that the map doesn't hold, since Find then gave null.
  if (c == nullptr || !c->source_column) return "";
  const std::string& dialect = w.GetDialect();
  std::string operand = Ident(dialect, *c->source_column);
  if (dialect == query::kPostgreSQL) {
    // The operator has a say in the cast: a DATE column becomes ::date for MORE OR EQUAL but
    // ::timestamptz for the date windows.
    operand += "::" + internal::CastName(c->data_type, internal::IsWindowOperator(op));
  }
  operand = WithClearText(columns, *c, std::move(operand));
  return internal::OperatorCondition(w, internal::Region::kGrid, operand, op, value1, value2);
}

}  // namespace

std::string BuildCondition(const ColumnMap& columns, query::Wrapper& w, std::string_view kind,
                           std::string_view op, const std::optional<std::string>& value1,
                           const std::optional<std::string>& value2, const std::optional<std::string>& column_id) {
  if (kind == "ROW") return RowSearch(columns, w, value1);
  if (kind == "COLUMN") return ColumnTest(columns, w, op, value1, value2, column_id);
  return "";
}

std::string GetInterval(std::string_view dialect, std::string_view op, std::string_view count,
                        std::string_view unit) {
  return internal::Interval(dialect, op, count, unit);
}

}  // namespace muro::region::grid
