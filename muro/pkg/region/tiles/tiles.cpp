/*
 * Loads a region's settings row, runs its source query in the data source's transaction and turns
 * each result row into an Item. The items are written as JSON batch by batch, so the rows need not
 * be gathered first. The settings come first because they name the data source, whose transaction
 * is needed to build the statement.
 */
#include "muro/pkg/region/tiles/tiles.h"

#include <map>
#include <memory>
#include <optional>

#include "common/datasource/batches.h"
#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/component/data_text.h"
#include "muro/pkg/component/source.h"
#include "muro/pkg/region/tiles/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/utils/rows.h"

namespace muro::region::tiles {
namespace {

// The escaped text of the record's value in `column`; empty for a column
// that is not set or not in the result, and for NULL.
std::string Part(const std::map<std::string, utils::Value>& record, const std::optional<std::string>& column) {
  if (!column) return "";
  auto it = record.find(*column);
  return it == record.end() ? "" : component::EscapeHtml(utils::ToString(it->second));
}

}  // namespace

common::Status Tiles::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                             common::pg::Executor& xdb) {
  // Cleared first, so a render that fails on the way leaves no items of an earlier one.
  items = {};
  // The numbers below are positions in the select list of kTilesSettings, so the two must change
  // together.
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kTilesSettings, {region_id}));
  ASSIGN_OR_RETURN(theme, common::pg::ScanText(row, 0));
  ASSIGN_OR_RETURN(columns, common::pg::ScanText(row, 1));
  ASSIGN_OR_RETURN(view, common::pg::ScanText(row, 2));
  ASSIGN_OR_RETURN(align, common::pg::ScanText(row, 3));
  ASSIGN_OR_RETURN(icon_contrast, common::pg::ScanBool(row, 4));
  // Kept optional, since a tile part without a column is allowed: Part then gives an empty text.
  const std::optional<std::string> c_title = row.Get(5), c_text = row.Get(6), c_desc = row.Get(7),
                                   c_icon = row.Get(8), c_color = row.Get(9);
  component::Source src;
  src.text = row.Get(10);
  src.type = row.Get(11);
  ASSIGN_OR_RETURN(src.input, common::pg::ScanTexts(row, 12));
  ASSIGN_OR_RETURN(src.source_id, common::pg::ScanInt32(row, 13));

  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, src.source_id, session));
  // One set of session values serves both the statement and its arguments, so the two cannot
  // disagree.
  const exec::Values values = session.Values();
  ASSIGN_OR_RETURN(std::string sql, component::SourceStatement(rq, src, values, *tx));
  common::json::ListWriter list;
  auto each = [&](const common::datasource::Rows& rows) -> common::Status {
    for (const auto& record : utils::RowsToMaps(rows)) {
      list.Add(Item{.title = Part(record, c_title),
                    .text = Part(record, c_text),
                    .desc = Part(record, c_desc),
                    .icon = Part(record, c_icon),
                    .color = Part(record, c_color)});
    }
    return common::Ok();
  };
  RETURN_IF_ERROR(common::datasource::QueryInBatches(
      tx->sql(), rq.ctx, sql, component::SourceArgs(tx->Type(), sql, src.input, values), component::kBatchRows, each));
  // Reached only when the whole query succeeded; an error above returns with items still empty.
  items = std::move(list).Finish();
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewTiles() { return std::make_unique<Tiles>(); }

}  // namespace muro::region::tiles
