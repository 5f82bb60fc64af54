#include "common/pg/tx.h"

#include <chrono>
#include <utility>

#include "common/pg/internal/conn_impl.h"

namespace common::pg {
namespace {

// The limit for rolling back a transaction nobody finished.
constexpr auto kCleanupWait = std::chrono::seconds(5);

bool InTransaction(Conn& c) {
  PGTransactionStatusType s = PQtransactionStatus(c.impl().pg);
  return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
}

}  // namespace

const Error& TxClosed() {
  static const Error e = Error::Sentinel("tx is closed");
  return e;
}

Result<Tx> Tx::Start(const Context& ctx, PooledConn owned, std::string_view begin_sql, QueryResult* last) {
  Conn* c = owned.get();
  // On failure `owned` goes back to the pool, which rolls back what began.
  ASSIGN_OR_RETURN(QueryResult r, internal::RunStatement(c->impl(), ctx, begin_sql, {}, true));
  if (last != nullptr) *last = std::move(r);
  return Tx(std::move(owned), c);
}

Result<Tx> Tx::Start(const Context& ctx, Conn& borrowed, std::string_view begin_sql) {
  ASSIGN_OR_RETURN(QueryResult r, internal::RunStatement(borrowed.impl(), ctx, begin_sql, {}, true));
  (void)r;
  return Tx(PooledConn(), &borrowed);
}

Tx Tx::Deferred(PooledConn owned, std::string begin_sql) {
  Conn* c = owned.get();
  c->impl().pending_begin = std::move(begin_sql);
  return Tx(std::move(owned), c);
}

Tx::Tx(Tx&& other) noexcept : owned_(std::move(other.owned_)), conn_(std::exchange(other.conn_, nullptr)) {}

Tx& Tx::operator=(Tx&& other) noexcept {
  if (this != &other) {
    RollbackQuietly();
    owned_ = std::move(other.owned_);
    conn_ = std::exchange(other.conn_, nullptr);
  }
  return *this;
}

Tx::~Tx() { RollbackQuietly(); }

Status Tx::Commit(const Context& ctx) { return Finish(ctx, "commit"); }
Status Tx::Rollback(const Context& ctx) { return Finish(ctx, "rollback"); }

Status Tx::Finish(const Context& ctx, std::string_view sql) {
  if (conn_ == nullptr) return Err(TxClosed());
  Conn* c = std::exchange(conn_, nullptr);
  if (!c->impl().pending_begin.empty()) {
    // Nothing was sent: there is no transaction to end.
    c->impl().pending_begin.clear();
    owned_.Release();
    return Ok();
  }
  bool aborted = PQtransactionStatus(c->impl().pg) == PQTRANS_INERROR;
  auto r = internal::RunStatement(c->impl(), ctx, sql, {}, /*simple=*/true);
  // A commit or rollback that never reached the server (the context ended
  // first) leaves the transaction open on a connection that stays usable.
  if (!r && c->Healthy() && InTransaction(*c)) {
    (void)internal::RunStatement(c->impl(), Context::Background().WithTimeout(kCleanupWait),
                                 "rollback", {}, true);
  }
  owned_.Release();
  if (!r) return Err(r.error());
  if (aborted && sql == "commit") return Err("commit unexpectedly resulted in rollback");
  return Ok();
}

Status Tx::CommitAndChain(const Context& ctx) { return Chain(ctx, "commit and chain"); }
Status Tx::RollbackAndChain(const Context& ctx) { return Chain(ctx, "rollback and chain"); }

Status Tx::Chain(const Context& ctx, std::string_view sql) {
  if (conn_ == nullptr) return Err(TxClosed());
  // Nothing was sent: the begin still waiting is the next transaction's.
  if (!conn_->impl().pending_begin.empty()) return Ok();
  const bool aborted = PQtransactionStatus(conn_->impl().pg) == PQTRANS_INERROR;
  auto r = internal::RunStatement(conn_->impl(), ctx, sql, {}, /*simple=*/true);
  if (!r) {
    RollbackQuietly();
    return Err(r.error());
  }
  if (aborted && sql.starts_with("commit")) return Err("commit unexpectedly resulted in rollback");
  return Ok();
}

void Tx::RollbackQuietly() {
  if (conn_ != nullptr) (void)Finish(Context::Background().WithTimeout(kCleanupWait), "rollback");
}

Status Tx::WithConn(const Context&, const std::function<Status(Conn&)>& body) {
  if (conn_ == nullptr) return Err(TxClosed());
  return body(*conn_);
}

}  // namespace common::pg
