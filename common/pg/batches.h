// The rows of a query read as they arrive, a batch at a time, so that a
// result of any size is never held whole (libpq's single-row mode): for
// exports of millions of rows.
//
// Thread-safety: as the Executor's.
//
//   RETURN_IF_ERROR(pg::QueryInBatches(tx, ctx, "select * from big", {}, 1000,
//                                      [&](const pg::QueryResult& rows) { return Send(rows); }));
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/pg/conn.h"
#include "common/pg/result.h"

namespace common::pg {

// Runs one query on `on` and hands its rows to `each` as they arrive, in
// results of at most `batch_rows` rows (never an empty one: a query without
// rows never calls it). The statement is described first, for its columns'
// type names: one round trip more than Executor::Query. When `each` fails,
// the statement is cancelled on the server, the rest of its rows are
// dropped and that error is returned (inside a transaction the transaction
// is aborted then, as by any failed statement).
Status QueryInBatches(Executor& on, const Context& ctx, std::string_view sql, const std::vector<Param>& params,
                      size_t batch_rows, const std::function<Status(const QueryResult&)>& each);

}  // namespace common::pg
