// The grid's half of the condition language: a saved report's filter, row
// search or highlight rule (kind, operator, two values, column) as one
// boolean SQL expression over the grid's fetch query, in the dialect of the
// query wrapper it is built for.
//
// Kinds: "ROW" searches the text of every searchable column (no lookup
// column of its own, data type "STRING"; a list column is searched through
// its lookup column's display text); "COLUMN" tests one column by the
// operator (exact names: "EQUAL", "NOT EQUAL", "LESS", "MORE",
// "LESS OR EQUAL", "MORE OR EQUAL", "LIKE", "NOT LIKE", "IN", "NOT IN",
// "BETWEEN", "IS NULL", "IS NOT NULL", "CONTAINS", "DOES NOT CONTAIN",
// "REGEXP LIKE", "IS IN THE LAST", "IS IN THE NEXT", "IS NOT IN THE LAST",
// "IS NOT IN THE NEXT"). A test of a list column compares its lookup
// column; where the list shows a clear text for an empty value, a row
// without a value matches on that text.
//
// The values are bound on the wrapper; the columns come only from the
// column map, by id. An unknown kind, operator, column (or one without a
// source column) or date-window unit, and a row search without searchable
// columns, give the empty text and bind nothing. See
// muro/pkg/region/internal/condition_sql.h for how metadata is written.
//
// Thread-safety: pure functions over the caller's wrapper and columns.
//
//   ColumnMap by_id(cols);
//   std::string cond = BuildCondition(by_id, w, "COLUMN", "EQUAL", "Ann", std::nullopt, name_col_id);
//   // PostgreSQL: "\"ENAME\"::text = $3"
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "muro/pkg/region/grid/columns.h"
#include "muro/pkg/sql/query/wrapper.h"

namespace muro::region::grid {

// The columns of a fetch by id, in the fetch's order (the first of a
// repeated id counts). It views the columns it is made of, which must
// outlive it and stay in place.
class ColumnMap {
 public:
  ColumnMap() = default;
  explicit ColumnMap(std::span<const Column> columns);

  const Column* Find(std::string_view id) const;
  const std::vector<const Column*>& InOrder() const { return in_order_; }

 private:
  std::vector<const Column*> in_order_;
  std::map<std::string, const Column*, std::less<>> by_id_;
};

// One condition in the dialect of `w`, its values bound on `w`; the empty
// text for none.
std::string BuildCondition(const ColumnMap& columns, query::Wrapper& w, std::string_view kind,
                           std::string_view op, const std::optional<std::string>& value1,
                           const std::optional<std::string>& value2, const std::optional<std::string>& column_id);

// The window of a date-window operator (internal::Interval): the interval
// text to bind for PostgreSQL ("2 WEEK"), the window's far end for Oracle
// ("sysdate - NUMTODSINTERVAL(14,'DAY')"); empty when there is none.
std::string GetInterval(std::string_view dialect, std::string_view op, std::string_view count,
                        std::string_view unit);

}  // namespace muro::region::grid
