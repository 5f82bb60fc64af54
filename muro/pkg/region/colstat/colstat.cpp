/*
 * Runs a region's two-column query and writes each row as a label and value pair. The statement,
 * its inputs and its data source come from the repository; the inputs are bound by position from
 * the session's values. Rows are written batch by batch into a list that becomes the body only
 * after the last batch.
 */
#include "muro/pkg/region/colstat/colstat.h"

#include <memory>

#include "common/datasource/batches.h"
#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/component/source.h"
#include "muro/pkg/region/colstat/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::region::colstat {

common::Status ColStat::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                               common::pg::Executor& xdb) {
  body = {};
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kColStatSource, {region_id}));
  // ScanText, unlike row.Get, refuses NULL, so a region without a statement fails here and nothing
  // is run.
  ASSIGN_OR_RETURN(std::string source, common::pg::ScanText(row, 0));
  ASSIGN_OR_RETURN(std::vector<std::string> input, common::pg::ScanTexts(row, 1));
  ASSIGN_OR_RETURN(int32_t source_id, common::pg::ScanInt32(row, 2));
  std::vector<common::datasource::Bind> args = component::PositionalArgs(input, session.Values());
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, source_id, session));
  common::json::ListWriter list;
  auto each = [&](const common::datasource::Rows& rows) -> common::Status {
    // Guards r[0] and r[1] below. The number in the message is the query's own column count, so
    // three columns give "expected 3", while the 2 is fixed.
    if (rows.columns.size() != 2) {
      return common::Errf("sql: expected {} destination arguments in Scan, not 2", rows.columns.size());
    }
    for (const auto& r : rows.rows) list.Add(ColStatRow{r[0], r[1]});
    return common::Ok();
  };
  RETURN_IF_ERROR(common::datasource::QueryInBatches(tx->sql(), rq.ctx, source, args, component::kBatchRows, each));
  // No rows give null here, not an empty list.
  body = std::move(list).Finish(common::json::kNullIfEmpty);
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewColStat() { return std::make_unique<ColStat>(); }

}  // namespace muro::region::colstat
