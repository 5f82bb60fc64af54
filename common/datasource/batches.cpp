/*
 * Picks between a transaction's own batch reading and one whole Query, by the run-time type of the
 * transaction.
 */
#include "common/datasource/batches.h"

namespace common::datasource {

Status QueryInBatches(Tx& tx, const Context& ctx, std::string_view sql, std::span<const Bind> binds, size_t batch_rows,
                      const std::function<Status(const Rows&)>& each) {
  // Tx and BatchReader are unrelated bases, so only a dynamic_cast can get from one to the other.
  if (auto* reader = dynamic_cast<BatchReader*>(&tx)) return reader->QueryInBatches(ctx, sql, binds, batch_rows, each);
  ASSIGN_OR_RETURN(Rows rows, tx.Query(ctx, sql, binds));
  if (rows.rows.empty()) return Ok();
  return each(rows);
}

}  // namespace common::datasource
