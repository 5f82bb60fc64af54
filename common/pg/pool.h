// A pool of PostgreSQL connections shared by every request thread.
//
// Open makes min_conns connections at once (eagerly: a database that cannot
// be reached makes Open fail) and starts a background thread that closes
// idle connections past their lifetime or idle time (keeping min_conns) and
// opens new ones up to min_conns again. Further connections are opened on
// demand, up to max_conns.
//
// Handing out: the most recently used idle connection is taken first. One
// past its lifetime is closed; one idle for longer than health_check_after
// is pinged first (waiting at most ping_timeout), and when the ping fails it
// is closed and another is taken. Given back, a connection is checked: one
// left inside a transaction is rolled back, a broken one or one past its
// lifetime is closed.
//
// Callers that have to wait are served in the order they came: a
// connection given back (or a place freed for a new one) goes to the caller
// that has waited longest, and a newcomer waits behind the callers already
// waiting, even when it finds a connection just given back. Places for
// transactions (PoolOptions::reserved_outside_tx) are handed on the same way.
//
// Acquiring never waits forever. It ends with AcquireTimeout() when no
// connection becomes free (or opens) before the caller's deadline or
// acquire_timeout, whichever comes first: when it is the caller's deadline,
// the error also is Context::DeadlineExceeded() ("timeout acquiring
// connection: context deadline exceeded"), and when the caller's context is
// cancelled, it is Context::Canceled(). This matters because a request that holds one
// connection and waits for a second can deadlock the pool: with max_conns
// such requests in flight, each waits for a connection another one holds.
// Callers avoid that by
// - passing the Executor (connection or Tx) they already hold to the code
//   that needs the database, instead of acquiring a second connection, and
// - acquiring with a deadline and returning the timeout error, which ends
//   the request and frees what it held.
//
// Thread-safety: every method may be called from any thread. Connections,
// PooledConn handles and Tx objects taken from the pool are used by one
// thread at a time; they may outlive the Pool object (the connection is
// closed when it is given back).
//
//   ASSIGN_OR_RETURN(std::unique_ptr<Pool> pool,
//                    Pool::Open(ctx, "host='db' dbname='repo' pool_max_conns=10"));
//   RETURN_IF_ERROR(pool->Ping(ctx));
//   ASSIGN_OR_RETURN(QueryResult r, pool->Query(ctx, "select 1"));
#pragma once

#include <memory>
#include <string_view>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/pg/conn.h"
#include "common/pg/conn_string.h"
#include "common/pg/tx.h"

namespace common::pg {

// No connection became free in time: "timeout acquiring connection".
const Error& AcquireTimeout();

struct PoolStat {
  int total = 0;    // open (idle or handed out) or being opened
  int idle = 0;     // waiting in the pool
  int in_use = 0;   // handed out
  int waiting = 0;  // callers waiting for a connection or a place among the transactions
};

class Pool final : public Executor {
 public:
  // Checks the options (max_conns not negative, min_conns between 0 and a
  // non-zero max_conns, durations not negative) and opens min_conns
  // connections with `params` (see Conn::Connect).
  static Result<std::unique_ptr<Pool>> Open(const Context& ctx, PoolConfig config);
  // Parses `conn_string` with ParsePoolConfig, then opens the pool.
  static Result<std::unique_ptr<Pool>> Open(const Context& ctx, std::string_view conn_string);

  // Closes the idle connections and stops the background thread.
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Takes a connection for the caller until the handle is released.
  Result<PooledConn> Acquire(const Context& ctx);
  // Takes a connection, pings it within `ctx` and gives it back.
  Status Ping(const Context& ctx);
  // Begins a transaction on a connection of the pool, held by the Tx until
  // the transaction ends.
  Result<Tx> Begin(const Context& ctx);
  // Begins a transaction and runs `query` (no parameters) in it, both in
  // one round trip; its result goes to `first`.
  Result<Tx> Begin(const Context& ctx, std::string_view query, QueryResult& first);
  // As Begin, with acquire_timeout counted from `since` (when the caller
  // began to wait, as a request's arrival) instead of from the call; the
  // begin itself runs within `ctx` alone.
  Result<Tx> Begin(const Context& ctx, Context::Clock::time_point since);
  Result<Tx> Begin(const Context& ctx, Context::Clock::time_point since, std::string_view query, QueryResult& first);
  Result<Tx> BeginDeferrable(const Context& ctx);
  // Takes a connection for a transaction whose "begin" goes out with its
  // first statement (Tx::Deferred): one round trip fewer. A failure to
  // begin shows at that statement.
  Result<Tx> BeginOnFirstUse(const Context& ctx);
  // As BeginOnFirstUse, with acquire_timeout counted from `since`.
  Result<Tx> BeginOnFirstUse(const Context& ctx, Context::Clock::time_point since);

  PoolStat Stat() const;
  const PoolOptions& options() const;

 protected:
  Status WithConn(const Context& ctx, const std::function<Status(Conn&)>& body) override;

 private:
  explicit Pool(std::shared_ptr<internal::PoolState> state) : state_(std::move(state)) {}
  // Acquire with acquire_timeout counted from `since`.
  Result<PooledConn> Acquire(const Context& ctx, Context::Clock::time_point since);
  // A connection for a transaction, within the transaction limit
  // (PoolOptions::reserved_outside_tx), with acquire_timeout counted from
  // `since`.
  Result<PooledConn> AcquireForTx(const Context& ctx, Context::Clock::time_point since);
  // `ctx`, done acquire_timeout after `since` at the latest.
  Context AcquireContext(const Context& ctx, Context::Clock::time_point since) const;
  std::shared_ptr<internal::PoolState> state_;
};

}  // namespace common::pg
