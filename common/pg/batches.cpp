#include "common/pg/batches.h"

#include "common/pg/internal/conn_impl.h"

namespace common::pg {
namespace {

// The connection behind any Executor, as its own calls take it.
class ConnOf final : public Executor {
 public:
  static Status With(Executor& on, const Context& ctx, const std::function<Status(Conn&)>& body) {
    return (on.*&ConnOf::WithConn)(ctx, body);
  }
};

}  // namespace

Status QueryInBatches(Executor& on, const Context& ctx, std::string_view sql, const std::vector<Param>& params,
                      size_t batch_rows, const std::function<Status(const QueryResult&)>& each) {
  return ConnOf::With(
      on, ctx, [&](Conn& c) -> Status { return internal::RunInBatches(c.impl(), ctx, sql, params, batch_rows, each); });
}

}  // namespace common::pg
