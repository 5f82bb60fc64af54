// The one query by which a data grid reads its rows: the developer's region
// query wrapped twice with the runtime's query wrapper. The inner level "d"
// selects the region query's columns and joins each list column's list
// query for its display text; the outer level "i" adds the control-break
// flag, the highlight flags and every column as text, and then either
// selects given rows by primary key or applies the saved report's filters,
// row search and sort order and pages the result with one look-ahead row.
//
// Result columns, read by position: "dorv_be" when there are breaks (true,
// Oracle 1, on the last row of each group in output order, NULL elsewhere);
// "dorv_hl<l>" for each highlight at 0-based position l whose condition is
// not empty; one text per fetched column; on Oracle with paging a last
// column "dorv$rownum".
//
// Placeholders: PostgreSQL numbers the region query's inputs $1..$n, then
// each list query's inputs (its own $k becoming $(count so far + k)), then
// the highlights' values, then the key or filter values. Oracle binds the
// region's and list queries' binds by their own names (a name shared by
// several binds once) and every value added afterwards as ":dovpar<n>".
// What reaches the text from outside (sort and break columns, key columns)
// must name a fetched column; directions and nulls placements are written
// as the constant words ASC, DESC, FIRST, LAST or left out.
//
// Thread-safety: a builder belongs to the request that fetches; it keeps a
// reference to the request's data-source transaction, on which it describes
// the list queries.
//
//   ASSIGN_OR_RETURN(auto builder, NewQueryBuilder(*tx));
//   ColumnMap by_id(opts.cols);
//   ASSIGN_OR_RETURN(query::Wrapper w, builder->BuildQuery(rq.ctx, opts, by_id, session));
//   query::Statement st = w.Build();
//   ASSIGN_OR_RETURN(auto rows, tx->Query(rq.ctx, st.sql, st.binds));
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/datasource/datasource.h"
#include "muro/pkg/region/grid/columns.h"
#include "muro/pkg/region/grid/condition.h"
#include "muro/pkg/region/grid/saved_reports.h"
#include "muro/pkg/sql/query/wrapper.h"

namespace muro {
namespace ds {
class Tx;
}
namespace session {
class Session;
}
}  // namespace muro

namespace muro::region::grid {

// One sort item: the source column of a fetched column, the direction
// ("ASC", "DESC" in any case; anything else sorts ascending) and the nulls
// placement ("FIRST", "LAST" in any case; anything else is left out).
struct Sort {
  std::string alias;
  std::string direction;
  std::string nulls;
};

// One control-break column, as a sort item; in break order a direction or
// nulls placement not accepted becomes "ASC" or "LAST".
struct ColBreak {
  std::string alias;
  std::string direction;
  std::string nulls;
};

// A row to select by key: its primary-key values by column name.
struct PrimaryKey {
  bool found = false;
  std::string record_id;
  std::map<std::string, std::string> values;
};

// What to fetch.
struct FetchOptions {
  std::string source;              // the region query
  std::vector<std::string> input;  // session values for $1, $2, ... (PostgreSQL)
  std::vector<Column> cols;        // the columns to return, lookup columns included
  std::vector<SavedReportFilter> filters;
  std::vector<SavedReportHighlight> highlights;
  std::vector<ColBreak> breaks;  // in break order
  int source_id = 0;
  std::vector<PrimaryKey> pks;  // when not empty: these rows, unsorted and unpaged
  int64_t limit = 0;            // page size; 0: all rows
  int64_t offset = 0;           // rows to skip
  bool for_update = false;      // lock the selected rows (FOR UPDATE NOWAIT)
  std::vector<Sort> sorting;
};

class QueryBuilder {
 public:
  virtual ~QueryBuilder() = default;

  // The wrapper of the fetch; `columns` holds every column of `opts.cols` by
  // id. Errors: a list query's description fails (the database's error),
  // a list query returns fewer than two columns, a list column's lookup
  // column is not in `columns`, a sort, break or key column names no
  // fetched column.
  virtual common::Result<query::Wrapper> BuildQuery(const common::Context& ctx, const FetchOptions& opts,
                                                    const ColumnMap& columns, const session::Session& session) = 0;
};

// The builder of a data source of type "postgresql".
class PgQueryBuilder final : public QueryBuilder {
 public:
  // `tx` must outlive the builder.
  explicit PgQueryBuilder(common::datasource::Tx& tx) : tx_(tx) {}
  common::Result<query::Wrapper> BuildQuery(const common::Context& ctx, const FetchOptions& opts,
                                            const ColumnMap& columns, const session::Session& session) override;

 private:
  common::datasource::Tx& tx_;
};

// The builder of a data source of type "oracle".
class OraQueryBuilder final : public QueryBuilder {
 public:
  explicit OraQueryBuilder(common::datasource::Tx& tx) : tx_(tx) {}
  common::Result<query::Wrapper> BuildQuery(const common::Context& ctx, const FetchOptions& opts,
                                            const ColumnMap& columns, const session::Session& session) override;

 private:
  common::datasource::Tx& tx_;
};

// The builder for the transaction's database type; another type than
// "postgresql" and "oracle" is an error.
common::Result<std::unique_ptr<QueryBuilder>> NewQueryBuilder(ds::Tx& tx);

}  // namespace muro::region::grid
