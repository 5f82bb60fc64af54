// The report's half of the condition language: a template's filter, row
// search, quick search or highlight as one boolean SQL expression over the
// report query, in the dialect of the query wrapper it is built for.
//
// Kinds: "SEARCH" searches every searchable column that is not "HIDDEN"
// (through its format mask when it has one); "FILTER" and "HIGHLIGHT" test
// one column by the operator (the names of muro/pkg/region/grid/condition.h);
// "QUICK_SEARCH" searches one column (Oracle: tests it like a filter).
// Columns are found by name in the report's columns only; an unknown kind,
// operator, column or date-window unit, and a search without searchable
// columns, give the empty text and bind nothing. See
// muro/pkg/region/internal/condition_sql.h for how metadata is written.
//
// Thread-safety: pure functions over the caller's wrapper and columns.
//
//   ColumnsByName by_name(settings.all_columns);
//   std::string cond = BuildCondition(by_name, w, tmpl.conditions[0]);
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "muro/pkg/region/report/settings.h"
#include "muro/pkg/sql/query/wrapper.h"

namespace muro::region::report {

// The report's columns by name, in their order (the first of a repeated
// name counts; columns without a name are left out). It views the columns
// it is made of, which must outlive it and stay in place.
class ColumnsByName {
 public:
  ColumnsByName() = default;
  explicit ColumnsByName(std::span<const ColumnSettings> columns);

  const ColumnSettings* Find(std::string_view name) const;
  const std::vector<const ColumnSettings*>& InOrder() const { return in_order_; }

 private:
  std::vector<const ColumnSettings*> in_order_;
  std::map<std::string, const ColumnSettings*, std::less<>> by_name_;
};

// One condition in the dialect of `w`, its values bound on `w`; the empty
// text for none.
std::string BuildCondition(const ColumnsByName& columns, query::Wrapper& w, const TemplateCondition& c);

// The window of a date-window condition (internal::Interval over its
// operator, first and second value); empty when there is none.
std::string GetInterval(std::string_view dialect, const TemplateCondition& c);

}  // namespace muro::region::report
