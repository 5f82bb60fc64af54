#include "common/pg/pool.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "common/pg/internal/conn_impl.h"

namespace common::pg {
namespace internal {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a waiting acquisition wakes up to notice a cancelled context.
constexpr auto kWaitSlice = 50ms;

}  // namespace

// A caller waiting in one of the pool's lines. It lives on the caller's
// stack; whoever serves it takes it out of the line under the pool's mutex
// and notifies it there, before it can wake and go.
struct Waiter {
  std::condition_variable cv;
  bool served = false;
  // For the connection line: a connection handed over, or null for a place
  // (counted in `total`) to open a new one.
  std::unique_ptr<Conn> conn;
};

// Callers waiting for the same thing, the longest-waiting first.
class Line {
 public:
  using Pos = std::list<Waiter*>::iterator;

  bool empty() const { return waiters_.empty(); }
  int size() const { return static_cast<int>(waiters_.size()); }
  Pos Join(Waiter& w) { return waiters_.insert(waiters_.end(), &w); }
  // For a waiter that gives up before it is served.
  void Leave(Pos pos) { waiters_.erase(pos); }
  // Takes the first waiter out of the line, served; it is notified and may
  // go as soon as the pool's mutex is unlocked.
  Waiter& Serve() {
    Waiter& w = *waiters_.front();
    waiters_.pop_front();
    w.served = true;
    w.cv.notify_one();
    return w;
  }
  void WakeAll() {
    for (Waiter* w : waiters_) w->cv.notify_one();
  }

 private:
  std::list<Waiter*> waiters_;
};

// Everything a pool shares with its background thread and with the
// connections it has handed out (which may outlive the Pool object).
//
// Hand-off is first come, first served: while callers wait, a connection
// given back goes to the first of them and a freed place is passed on to
// it, so neither ever reaches the idle list or the count where a newcomer
// could take it; a newcomer joins the end of the line while there is one.
// So a waiting caller is never overtaken, and waits get no longer than the
// queue ahead of it. The transactions' places (TxLimit) are handed on the
// same way.
struct PoolState {
  PoolState(ConnParams p, PoolOptions o) : params(std::move(p)), opts(o) {}

  const ConnParams params;
  const PoolOptions opts;
  const std::shared_ptr<TypeCache> types = std::make_shared<TypeCache>();
  // Ends connection attempts of the background thread when the pool closes.
  const Context stop = Context::Background().WithCancel();

  std::mutex mu;
  Line conn_line;                           // callers waiting for a connection; idle is empty meanwhile
  Line tx_line;                             // callers waiting for a place among the transactions
  std::condition_variable wake;             // the background thread's timer
  std::vector<std::unique_ptr<Conn>> idle;  // the most recently returned last
  int total = 0;                            // open (idle or handed out) or being opened
  int in_tx = 0;                            // handed out for transactions
  bool closing = false;
  std::thread maintainer;

  bool Expired(Conn& c, Clock::time_point now) const {
    return opts.max_conn_lifetime.count() > 0 && now - c.impl().created_at >= opts.max_conn_lifetime;
  }

  // The most connections transactions may hold at once; 0: no limit.
  int TxLimit() const {
    return opts.max_conns > 0 && opts.reserved_outside_tx > 0 ? opts.max_conns - opts.reserved_outside_tx : 0;
  }

  // The place of a transaction that ended goes to the first waiting one
  // (who leaves with "closed pool" instead once the pool is closing).
  void ReleaseTxSlot() {
    std::lock_guard lock(mu);
    if (tx_line.empty() || closing) {
      --in_tx;
    } else {
      tx_line.Serve();
    }
  }

  // An idle connection, or a place for a new one within max_conns, for a
  // caller that may take it (under `mu`); false when there is neither.
  bool TakeLocked(std::unique_ptr<Conn>& conn) {
    if (!idle.empty()) {
      conn = std::move(idle.back());
      idle.pop_back();
      return true;
    }
    if (opts.max_conns == 0 || total < opts.max_conns) {
      ++total;
      return true;
    }
    return false;
  }

  // A connection's place is free (under `mu`): the first waiting caller gets
  // it to open a connection of its own, unless the pool is closing.
  void FreeSlotLocked() {
    if (conn_line.empty() || closing) {
      --total;
    } else {
      conn_line.Serve();
    }
  }

  // Closes `c` and frees its slot.
  void Discard(std::unique_ptr<Conn> c) {
    c.reset();
    std::lock_guard lock(mu);
    FreeSlotLocked();
  }

  void Return(std::unique_ptr<Conn> c) {
    bool keep = c->Healthy() && PQpipelineStatus(c->impl().pg) == PQ_PIPELINE_OFF;
    if (keep) {
      PGTransactionStatusType ts = PQtransactionStatus(c->impl().pg);
      if (ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR) {
        auto r = RunStatement(c->impl(), stop.WithTimeout(opts.ping_timeout), "rollback", {}, true);
        keep = r.has_value() && PQtransactionStatus(c->impl().pg) == PQTRANS_IDLE;
      } else if (ts != PQTRANS_IDLE) {
        keep = false;
      }
    }
    auto now = Clock::now();
    if (keep && Expired(*c, now)) keep = false;
    {
      std::lock_guard lock(mu);
      if (keep && !closing && !conn_line.empty()) {
        c->impl().idle_since = now;
        conn_line.Serve().conn = std::move(c);
        return;
      }
      bool room = !opts.max_idle_conns || static_cast<int>(idle.size()) < *opts.max_idle_conns;
      if (keep && !closing && room) {
        c->impl().idle_since = now;
        idle.push_back(std::move(c));
        return;
      }
    }
    Discard(std::move(c));
  }

  Context ConnectContext() const { return stop.WithTimeout(opts.acquire_timeout); }

  // Closes expired idle connections and opens new ones up to min_conns.
  void Maintain() {
    std::unique_lock lock(mu);
    while (!closing) {
      if (opts.maintenance_period.count() > 0) {
        wake.wait_for(lock, opts.maintenance_period, [&] { return closing; });
      } else {
        wake.wait(lock, [&] { return closing; });
      }
      if (closing) break;
      auto now = Clock::now();
      std::vector<std::unique_ptr<Conn>> drop;
      // Oldest first, so that the connections kept for min_conns are the
      // most recently used ones.
      for (auto it = idle.begin(); it != idle.end();) {
        Conn& c = **it;
        bool idle_too_long = opts.max_conn_idle_time.count() > 0 &&
                             now - c.impl().idle_since >= opts.max_conn_idle_time &&
                             total - static_cast<int>(drop.size()) > opts.min_conns;
        if (Expired(c, now) || idle_too_long) {
          drop.push_back(std::move(*it));
          it = idle.erase(it);
        } else {
          ++it;
        }
      }
      for (size_t i = 0; i < drop.size(); ++i) FreeSlotLocked();
      int missing = std::max(opts.min_conns - total, 0);
      total += missing;
      lock.unlock();
      drop.clear();
      for (int i = 0; i < missing; ++i) {
        // A failure here is not reported: the next acquisition tries again
        // and reports its own.
        auto c = Connect(ConnectContext(), params, types, static_cast<size_t>(opts.statement_cache_capacity));
        if (c) {
          Return(std::move(*c));
          continue;
        }
        std::lock_guard guard(mu);
        for (int j = i; j < missing; ++j) FreeSlotLocked();
        break;
      }
      lock.lock();
    }
  }
};

}  // namespace internal

namespace {

using Clock = std::chrono::steady_clock;

Status CheckOptions(const PoolOptions& o) {
  if (o.max_conns < 0) return Errf("pool_max_conns too small: {}", o.max_conns);
  if (o.min_conns < 0) return Errf("pool_min_conns too small: {}", o.min_conns);
  if (o.max_conns > 0 && o.min_conns > o.max_conns) {
    return Errf("pool_min_conns ({}) greater than pool_max_conns ({})", o.min_conns, o.max_conns);
  }
  if (o.max_idle_conns && *o.max_idle_conns < 0) return Err("max idle connections must not be negative");
  if (o.statement_cache_capacity < 0) return Err("statement cache capacity must not be negative");
  if (o.reserved_outside_tx < 0 || (o.reserved_outside_tx > 0 && o.reserved_outside_tx >= o.max_conns)) {
    return Errf("connections reserved outside transactions ({}) must be fewer than pool_max_conns ({})",
                o.reserved_outside_tx, o.max_conns);
  }
  for (auto d : {o.max_conn_lifetime, o.max_conn_idle_time, o.health_check_after, o.ping_timeout, o.acquire_timeout,
                 o.maintenance_period}) {
    if (d.count() < 0) return Err("pool durations must not be negative");
  }
  return Ok();
}

// Why a wait for the pool ended, told by the caller's own context `ctx`: a
// cancelled caller gets its own error, and a caller whose deadline passed
// gets a time-out that is its deadline exceeded (it may have come before
// the pool's acquire_timeout, while a connection was still being opened);
// the pool's own limit alone is AcquireTimeout().
Error WaitError(const Context& ctx) {
  auto st = ctx.Err();
  if (st) return AcquireTimeout();
  if (st.error().Is(Context::Canceled())) return st.error();
  return Error::Wrap(AcquireTimeout().message(), st.error());
}

Clock::time_point WaitEnd(const Context& ctx) {
  auto until = Clock::now() + internal::kWaitSlice;
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;
  return until;
}

// Waits in `line` under `lock` (the pool's mutex) until `w` is served. A
// closing pool or the end of `actx` takes the waiter out of the line with
// its error; `ctx` tells a cancellation from a time-out.
Status WaitInLine(internal::Line& line, internal::Waiter& w, std::unique_lock<std::mutex>& lock, const bool& closing,
                  const Context& actx, const Context& ctx) {
  auto pos = line.Join(w);
  while (!w.served) {
    if (closing || actx.Done()) {
      line.Leave(pos);
      if (closing) return Err("closed pool");
      return Err(WaitError(ctx));
    }
    w.cv.wait_until(lock, WaitEnd(actx));
  }
  return Ok();
}

}  // namespace

const Error& AcquireTimeout() {
  static const Error e = Error::Sentinel("timeout acquiring connection");
  return e;
}

PooledConn::PooledConn(std::shared_ptr<internal::PoolState> pool, std::unique_ptr<Conn> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

PooledConn::~PooledConn() { Release(); }

void PooledConn::Release() {
  if (conn_ != nullptr) {
    if (pool_ != nullptr) {
      pool_->Return(std::move(conn_));
    } else {
      conn_.reset();
    }
  }
  if (tx_slot_ && pool_ != nullptr) pool_->ReleaseTxSlot();
  tx_slot_ = false;
  pool_.reset();
}

Result<std::unique_ptr<Pool>> Pool::Open(const Context& ctx, PoolConfig config) {
  RETURN_IF_ERROR(CheckOptions(config.options));
  auto state = std::make_shared<internal::PoolState>(std::move(config.conn_params), config.options);
  for (int i = 0; i < state->opts.min_conns; ++i) {
    ASSIGN_OR_RETURN(
        std::unique_ptr<Conn> c,
        internal::Connect(ctx, state->params, state->types, static_cast<size_t>(state->opts.statement_cache_capacity)));
    state->idle.push_back(std::move(c));
    ++state->total;
  }
  state->maintainer = std::thread([s = state.get()] { s->Maintain(); });
  return std::unique_ptr<Pool>(new Pool(std::move(state)));
}

Result<std::unique_ptr<Pool>> Pool::Open(const Context& ctx, std::string_view conn_string) {
  ASSIGN_OR_RETURN(PoolConfig config, ParsePoolConfig(conn_string));
  return Open(ctx, std::move(config));
}

Pool::~Pool() {
  std::vector<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(state_->mu);
    state_->closing = true;
    idle.swap(state_->idle);
    state_->total -= static_cast<int>(idle.size());
    state_->conn_line.WakeAll();
    state_->tx_line.WakeAll();
  }
  state_->stop.Cancel();
  state_->wake.notify_all();
  if (state_->maintainer.joinable()) state_->maintainer.join();
}

Result<PooledConn> Pool::Acquire(const Context& ctx) { return Acquire(ctx, Clock::now()); }

Result<PooledConn> Pool::Acquire(const Context& ctx, Context::Clock::time_point since) {
  internal::PoolState& s = *state_;
  const PoolOptions& o = s.opts;
  Context actx = AcquireContext(ctx, since);
  // From here on the caller holds a place in `total`: `conn`, or a
  // connection to open when it is null.
  std::unique_ptr<Conn> conn;
  {
    std::unique_lock lock(s.mu);
    if (s.closing) return Err("closed pool");
    if (actx.Done()) return Err(WaitError(ctx));
    if (!s.conn_line.empty() || !s.TakeLocked(conn)) {
      internal::Waiter w;
      RETURN_IF_ERROR(WaitInLine(s.conn_line, w, lock, s.closing, actx, ctx));
      conn = std::move(w.conn);
    }
  }
  for (;;) {
    if (conn == nullptr) {
      auto c = internal::Connect(actx, s.params, s.types, static_cast<size_t>(s.opts.statement_cache_capacity));
      if (!c) {
        {
          std::lock_guard lock(s.mu);
          s.FreeSlotLocked();
        }
        if (actx.Done()) return Err(WaitError(ctx));
        return Err(c.error());
      }
      return PooledConn(state_, std::move(*c));
    }
    auto now = Clock::now();
    bool usable = !s.Expired(*conn, now);
    if (usable && now - conn->impl().idle_since > o.health_check_after) {
      Context ping_ctx = o.ping_timeout.count() > 0 ? actx.WithTimeout(o.ping_timeout) : actx;
      usable = conn->Ping(ping_ctx).has_value();
    }
    if (usable) return PooledConn(state_, std::move(conn));
    // Closed, and replaced by another idle connection or a new one in its
    // place, so that the caller keeps its turn.
    conn.reset();
    std::lock_guard lock(s.mu);
    if (!s.idle.empty()) {
      conn = std::move(s.idle.back());
      s.idle.pop_back();
      s.FreeSlotLocked();
    }
  }
}

Status Pool::Ping(const Context& ctx) {
  ASSIGN_OR_RETURN(PooledConn c, Acquire(ctx));
  return c->Ping(ctx);
}

Result<PooledConn> Pool::AcquireForTx(const Context& ctx, Context::Clock::time_point since) {
  internal::PoolState& s = *state_;
  const int limit = s.TxLimit();
  if (limit == 0) return Acquire(ctx, since);
  Context actx = AcquireContext(ctx, since);
  {
    std::unique_lock lock(s.mu);
    if (s.tx_line.empty() && s.in_tx < limit) {
      ++s.in_tx;
    } else {
      // A place passed on by ReleaseTxSlot is still counted in in_tx.
      internal::Waiter w;
      RETURN_IF_ERROR(WaitInLine(s.tx_line, w, lock, s.closing, actx, ctx));
    }
  }
  auto c = Acquire(ctx, since);
  if (!c) {
    s.ReleaseTxSlot();
    return Err(c.error());
  }
  c->tx_slot_ = true;
  return c;
}

Result<Tx> Pool::Begin(const Context& ctx) {
  ASSIGN_OR_RETURN(PooledConn c, AcquireForTx(ctx, Clock::now()));
  return Tx::Start(ctx, std::move(c), "begin");
}

Result<Tx> Pool::Begin(const Context& ctx, std::string_view query, QueryResult& first) {
  ASSIGN_OR_RETURN(PooledConn c, AcquireForTx(ctx, Clock::now()));
  std::string sql = "begin; ";
  sql += query;
  return Tx::Start(ctx, std::move(c), sql, &first);
}

Context Pool::AcquireContext(const Context& ctx, Context::Clock::time_point since) const {
  const auto timeout = state_->opts.acquire_timeout;
  return timeout.count() > 0 ? ctx.WithDeadline(since + std::chrono::duration_cast<Context::Clock::duration>(timeout))
                             : ctx;
}

Result<Tx> Pool::Begin(const Context& ctx, Context::Clock::time_point since) {
  ASSIGN_OR_RETURN(PooledConn c, AcquireForTx(ctx, since));
  return Tx::Start(ctx, std::move(c), "begin");
}

Result<Tx> Pool::Begin(const Context& ctx, Context::Clock::time_point since, std::string_view query,
                       QueryResult& first) {
  ASSIGN_OR_RETURN(PooledConn c, AcquireForTx(ctx, since));
  std::string sql = "begin; ";
  sql += query;
  return Tx::Start(ctx, std::move(c), sql, &first);
}

Result<Tx> Pool::BeginOnFirstUse(const Context& ctx) {
  ASSIGN_OR_RETURN(PooledConn c, AcquireForTx(ctx, Clock::now()));
  return Tx::Deferred(std::move(c), "begin");
}

Result<Tx> Pool::BeginOnFirstUse(const Context& ctx, Context::Clock::time_point since) {
  ASSIGN_OR_RETURN(PooledConn c, AcquireForTx(ctx, since));
  return Tx::Deferred(std::move(c), "begin");
}

Result<Tx> Pool::BeginDeferrable(const Context& ctx) {
  ASSIGN_OR_RETURN(PooledConn c, AcquireForTx(ctx, Clock::now()));
  return Tx::Start(ctx, std::move(c), "begin deferrable");
}

PoolStat Pool::Stat() const {
  std::lock_guard lock(state_->mu);
  int idle = static_cast<int>(state_->idle.size());
  return PoolStat{state_->total, idle, state_->total - idle, state_->conn_line.size() + state_->tx_line.size()};
}

const PoolOptions& Pool::options() const { return state_->opts; }

Status Pool::WithConn(const Context& ctx, const std::function<Status(Conn&)>& body) {
  ASSIGN_OR_RETURN(PooledConn c, Acquire(ctx));
  return body(*c);
}

}  // namespace common::pg
