// The one query by which the interactive report reads its rows, for the
// page of rows and for the exports: the developer's report query wrapped
// once ("src") with the active highlights as flags, every column as text,
// the template's filters, searches and quick searches, one sort column and
// paging with one look-ahead row.
//
// Result columns, read by position: one flag "dorv_hl<j>" per active
// highlight whose condition builds (j its 1-based position among all the
// template's highlights, inactive ones counted; PostgreSQL a boolean,
// Oracle 1 or 0), listed in `highlight_flags`; then one text per column;
// on Oracle with paging a last column "dorv$rownum". A condition that
// builds to nothing is left out, as filter and as flag, so that one bad
// stored condition does not break every render.
//
// Placeholders: PostgreSQL numbers the report query's inputs $1..$n, then
// the highlights' values, then the filters'; Oracle binds the report
// query's binds by name and every further value as ":dovpar<n>". The sort
// column must name a report column; the order is written as the constant
// ASC or DESC, or left out.
//
// Thread-safety: the builders hold no state.
//
//   ASSIGN_OR_RETURN(auto builder, NewQueryBuilder(tx->Type()));
//   ReportQuery q = builder->BuildQuery(opts, session);
//   ASSIGN_OR_RETURN(auto rows, tx->Query(rq.ctx, q.sql, q.binds));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/datasource/datasource.h"
#include "muro/pkg/region/report/settings.h"

namespace muro::session {
class Session;
}

namespace muro::region::report {

// The sort of a template: a column name and the order text.
struct Sort {
  std::string column;
  std::string order;
};

// What to fetch.
struct FetchOptions {
  std::string source;                        // the report query
  std::vector<std::string> input;            // session values for $1, $2, ... (PostgreSQL)
  std::vector<ColumnSettings> cols;          // all columns, in order
  std::vector<TemplateCondition> filters;    // every condition but highlights
  std::vector<TemplateCondition> highlights;  // in sequence, active or not
  int64_t limit = 0;                          // page size; 0: all rows
  int64_t offset = 0;                         // rows to skip
  std::optional<Sort> sorting;
};

// A built report query.
struct ReportQuery {
  std::string sql;
  std::vector<common::datasource::Bind> binds;
  // The 1-based positions of the highlights that have a flag column, in the
  // order of the flag columns.
  std::vector<int> highlight_flags;
};

class ReportQueryBuilder {
 public:
  virtual ~ReportQueryBuilder() = default;
  virtual ReportQuery BuildQuery(const FetchOptions& opts, const session::Session& session) const = 0;
};

// The builder of a data source of type "postgresql".
class PostgresqlQueryBuilder final : public ReportQueryBuilder {
 public:
  ReportQuery BuildQuery(const FetchOptions& opts, const session::Session& session) const override;
};

// The builder of a data source of type "oracle".
class OracleQueryBuilder final : public ReportQueryBuilder {
 public:
  ReportQuery BuildQuery(const FetchOptions& opts, const session::Session& session) const override;
};

// The builder for a database type; another type than "postgresql" and
// "oracle" is an error.
common::Result<std::unique_ptr<ReportQueryBuilder>> NewQueryBuilder(std::string_view db_type);

}  // namespace muro::region::report
