/*
 * Runs one of two fixed statements with the region id as $1 and copies each row into a Report.
 * Columns are read by position, so the Get indexes must change together with the select lists in
 * statements.h.
 */
#include "dorv/pkg/report/report.h"

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "dorv/pkg/report/statements.h"
#include "dorv/pkg/request/columns.h"

namespace dorv::report {

common::Result<std::vector<Report>> GetUserReports(const common::Context& ctx, common::pg::Executor& db,
                                                   std::string_view region_id) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, db.Query(ctx, kSelectUserReports, {std::string(region_id)}));
  std::vector<Report> out;
  out.reserve(r.RowCount());
  for (const common::pg::Row& row : r) {
    Report rep;
    rep.id = row.Get(0).value_or("");
    // A NULL flag ends the call with an error; the rows already read are dropped with the list.
    ASSIGN_OR_RETURN(rep.is_default, columns::Bool(row.Get(1), "is_default"));
    rep.created_on = row.Get(2);
    rep.created_by = row.Get(3);
    rep.name = row.Get(4);
    out.push_back(std::move(rep));
  }
  return out;
}

common::Result<std::vector<Report>> GetUserGrids(const common::Context& ctx, common::pg::Executor& db,
                                                 std::string_view region_id) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, db.Query(ctx, kSelectUserGrids, {std::string(region_id)}));
  std::vector<Report> out;
  out.reserve(r.RowCount());
  for (const common::pg::Row& row : r) {
    Report rep;
    rep.id = row.Get(0).value_or("");
    // The name is second here but last in GetUserReports.
    rep.name = row.Get(1);
    // The flag is the comparison with 'PRIMARY', so a NULL report_type gives NULL and fails the
    // list.
    ASSIGN_OR_RETURN(rep.is_default, columns::Bool(row.Get(2), "is_default"));
    rep.created_on = row.Get(3);
    rep.created_by = row.Get(4);
    out.push_back(std::move(rep));
  }
  return out;
}

}  // namespace dorv::report
