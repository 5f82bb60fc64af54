// The rows of a data-source query read as they come, a batch at a time, so
// that a large result is not held whole: for exports.
//
// A driver whose transactions can stream their rows makes them a
// BatchReader too (the PostgreSQL driver does); the rows of any other come
// whole, as one batch.
//
// Thread-safety: as the transaction's.
//
//   RETURN_IF_ERROR(datasource::QueryInBatches(tx, ctx, sql, binds, 1000,
//                                              [&](const datasource::Rows& rows) { return Send(rows); }));
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/datasource/datasource.h"

namespace common::datasource {

// What a transaction that streams its rows offers besides Tx.
class BatchReader {
 public:
  virtual ~BatchReader() = default;
  // As QueryInBatches below.
  virtual Status QueryInBatches(const Context& ctx, std::string_view sql, std::span<const Bind> binds,
                                size_t batch_rows, const std::function<Status(const Rows&)>& each) = 0;
};

// The rows of a query on `tx` handed to `each` as they are read, at most
// `batch_rows` at a time, every batch with the columns and never empty. An
// error of `each` stops the query (the transaction cannot go on then) and
// is returned. A transaction that is no BatchReader reads the whole result
// with Query and hands it over as one batch.
Status QueryInBatches(Tx& tx, const Context& ctx, std::string_view sql, std::span<const Bind> binds, size_t batch_rows,
                      const std::function<Status(const Rows&)>& each);

}  // namespace common::datasource
