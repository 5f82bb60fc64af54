/*
 * Writes the statement calls of Executor once, over the virtual WithConn: each passes a body that
 * runs on the connection it is handed and stores the outcome in a local that outlives the body. A
 * Conn hands over itself. The rest opens, resets and reports on a Conn, and moves a pooled
 * connection from one handle to another.
 */
#include "common/pg/conn.h"

#include <utility>

#include "common/pg/internal/conn_impl.h"
#include "common/pg/tx.h"

namespace common::pg {

const Error& ConnectionFailed() {
  static const Error e = Error::Sentinel("database connection failed");
  return e;
}

void Batch::Queue(std::string sql, std::vector<Param> params) {
  items_.push_back(Item{std::move(sql), std::move(params)});
}

Result<QueryResult> Executor::Query(const Context& ctx, std::string_view sql,
                                    const std::vector<Param>& params) {
  QueryResult out;
  RETURN_IF_ERROR(WithConn(ctx, [&](Conn& c) -> Status {
    ASSIGN_OR_RETURN(out, internal::RunStatement(c.impl(), ctx, sql, params, /*simple=*/false));
    return Ok();
  }));
  return out;
}

Result<Row> Executor::QueryRow(const Context& ctx, std::string_view sql,
                               const std::vector<Param>& params) {
  ASSIGN_OR_RETURN(QueryResult r, Query(ctx, sql, params));
  // Query has read the whole result by now; rows after the first are dropped without an error, so
  // a broad statement is better given its own limit.
  if (r.RowCount() == 0) return Err(NoRows());
  return r.At(0);
}

Result<int64_t> Executor::Exec(const Context& ctx, std::string_view sql,
                               const std::vector<Param>& params) {
  int64_t affected = 0;
  RETURN_IF_ERROR(WithConn(ctx, [&](Conn& c) -> Status {
    // One parameter is enough to leave the simple protocol, and the extended one refuses a text of
    // several statements.
    ASSIGN_OR_RETURN(QueryResult r, internal::RunStatement(c.impl(), ctx, sql, params,
                                                           /*simple=*/params.empty()));
    affected = r.RowsAffected();
    return Ok();
  }));
  return affected;
}

Result<std::vector<QueryResult>> Executor::SendBatch(const Context& ctx, const Batch& batch, size_t* failed_at) {
  std::vector<QueryResult> out;
  // Set before a connection is asked for, so a failure to get one also reads as no statement at
  // fault: of three queued, 3 means none and 0 to 2 name the failing one.
  if (failed_at != nullptr) *failed_at = batch.size();
  RETURN_IF_ERROR(WithConn(ctx, [&](Conn& c) -> Status {
    ASSIGN_OR_RETURN(out, internal::RunBatch(c.impl(), ctx, batch, failed_at));
    return Ok();
  }));
  return out;
}

Result<Description> Executor::Describe(const Context& ctx, std::string_view sql) {
  Description out;
  RETURN_IF_ERROR(WithConn(ctx, [&](Conn& c) -> Status {
    ASSIGN_OR_RETURN(out, internal::RunDescribe(c.impl(), ctx, sql));
    return Ok();
  }));
  return out;
}

Result<std::unique_ptr<Conn>> Conn::Connect(const Context& ctx, const ConnParams& params) {
  return internal::Connect(ctx, params, std::make_shared<internal::TypeCache>());
}

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Conn::~Conn() = default;

Status Conn::Ping(const Context& ctx) { return internal::RunPing(*impl_, ctx); }

Result<Tx> Conn::Begin(const Context& ctx) { return Tx::Start(ctx, *this, "begin"); }
Result<Tx> Conn::BeginDeferrable(const Context& ctx) { return Tx::Start(ctx, *this, "begin deferrable"); }

Status Conn::ResetSession(const Context& ctx) {
  auto reset = internal::RunStatement(*impl_, ctx, "discard all", {}, /*simple=*/true);
  // The server drops the prepared statements with the rest, and even a
  // failed reset may have dropped them.
  impl_->statements.clear();
  if (!reset) {
    impl_->broken = true;
    return Err(reset.error());
  }
  return Ok();
}

int Conn::BackendPid() const { return PQbackendPID(impl_->pg); }
bool Conn::Healthy() const { return impl_->Healthy(); }

// The context goes unused because there is no connection to wait for.
Status Conn::WithConn(const Context&, const std::function<Status(Conn&)>& body) { return body(*this); }

PooledConn& PooledConn::operator=(PooledConn&& other) noexcept {
  if (this != &other) {
    // The connection held so far goes back first, while pool_ and tx_slot_ still belong to it; the
    // moves below would otherwise destroy the Conn instead of returning it.
    Release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    // Moving a bool only copies it, so the exchange also clears the source's flag.
    tx_slot_ = std::exchange(other.tx_slot_, false);
  }
  return *this;
}

}  // namespace common::pg
