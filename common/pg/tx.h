// A transaction on one connection, begun with Begin or BeginDeferrable of a
// Pool or a Conn.
//
// Every Executor call runs inside the transaction. Commit or Rollback ends
// it; afterwards every call, a second Commit or Rollback included, fails
// with TxClosed() ("tx is closed"). A transaction still open when its Tx is
// destroyed is rolled back. A Tx begun on a pool holds the pool's
// connection and gives it back when the transaction ends; one begun on a
// Conn borrows that connection, which must outlive the Tx.
//
// A statement that fails inside the transaction leaves it aborted: later
// statements fail, and Commit rolls back and reports
// "commit unexpectedly resulted in rollback".
//
// Thread-safety: one thread at a time.
//
//   ASSIGN_OR_RETURN(Tx tx, pool.Begin(ctx));
//   RETURN_IF_ERROR(tx.Exec(ctx, "update t set v = $1 where id = $2", {"x", "7"}));
//   RETURN_IF_ERROR(tx.Commit(ctx));   // on an early return the destructor rolls back
#pragma once

#include <string>

#include "common/pg/conn.h"

namespace common::pg {

// The error of any use of a transaction that has ended: "tx is closed".
const Error& TxClosed();

class Tx final : public Executor {
 public:
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&& other) noexcept;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx() override;

  Status Commit(const Context& ctx);
  Status Rollback(const Context& ctx);
  // End the transaction and begin the next one on the same connection in
  // the same statement ("commit and chain", "rollback and chain"), for work
  // that must stay with its connection (a temporary table's rows). The Tx
  // stays open. A transaction that has sent nothing yet has nothing to end.
  // A failed commit of an aborted transaction reports what Commit does; a
  // statement that fails otherwise ends the transaction as Rollback does.
  Status CommitAndChain(const Context& ctx);
  Status RollbackAndChain(const Context& ctx);
  // True once Commit or Rollback has been called.
  bool Closed() const { return conn_ == nullptr; }

  // Begins a transaction with `begin_sql` on a connection of a pool (held
  // by the Tx) or on a borrowed connection. Use Pool::Begin / Conn::Begin.
  // `begin_sql` goes by the simple protocol; the result of its last
  // statement goes to `last` when given.
  static Result<Tx> Start(const Context& ctx, PooledConn owned, std::string_view begin_sql,
                          QueryResult* last = nullptr);
  static Result<Tx> Start(const Context& ctx, Conn& borrowed, std::string_view begin_sql);
  // The same without a round trip of its own: `begin_sql` goes out with
  // the transaction's first statement. A transaction that runs none ends
  // without a word to the server.
  static Tx Deferred(PooledConn owned, std::string begin_sql);

 protected:
  Status WithConn(const Context& ctx, const std::function<Status(Conn&)>& body) override;

 private:
  Tx(PooledConn owned, Conn* conn) : owned_(std::move(owned)), conn_(conn) {}
  // Ends the transaction with `sql` and gives back a pool's connection.
  Status Finish(const Context& ctx, std::string_view sql);
  // Ends the transaction with `sql` ("... and chain"), keeping the connection.
  Status Chain(const Context& ctx, std::string_view sql);
  void RollbackQuietly();

  PooledConn owned_;
  Conn* conn_;  // null once the transaction has ended
};

}  // namespace common::pg
