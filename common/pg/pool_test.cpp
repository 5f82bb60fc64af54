#include "common/pg/pool.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/pg/test_fixture.h"
#include "common/testing/status_matchers.h"

namespace common::pg {
namespace {

using namespace std::chrono_literals;
using ::common::testing::HasErrorText;
using pgtest::PgTest;
using pgtest::StatusOf;
using ::testing::HasSubstr;

class PoolTest : public PgTest {
 protected:
  // Options with test-sized waits.
  static PoolOptions Small(int max_conns) {
    PoolOptions o;
    o.max_conns = max_conns;
    o.acquire_timeout = 5s;
    o.ping_timeout = 1s;
    return o;
  }

  int Pid(Executor& e) {
    auto row = e.QueryRow(ctx_, "select pg_backend_pid()");
    EXPECT_OK(row);
    return row ? std::stoi(*row->Get(0)) : -1;
  }

  void Terminate(int pid) {
    Query("select pg_terminate_backend($1)", {std::to_string(pid)});
    ASSERT_TRUE(Eventually([&] {
      return Query("select count(*) from pg_stat_activity where pid = $1", {std::to_string(pid)}).value(0, 0) == "0";
    }));
  }
};

TEST_F(PoolTest, OpensTheMinimumAtOnce) {
  PoolOptions o = Small(4);
  o.min_conns = 2;
  auto pool = OpenPool(o);
  ASSERT_NE(pool, nullptr);
  PoolStat st = pool->Stat();
  EXPECT_EQ(st.total, 2);
  EXPECT_EQ(st.idle, 2);

  o.min_conns = 1;
  auto bad = Pool::Open(ctx_, PoolConfig{{{"dbname", "h7_no_such_database"}}, o});
  EXPECT_THAT(bad, HasErrorText(HasSubstr("does not exist")));
}

TEST_F(PoolTest, ConnectionStringKeywords) {
  std::string db = "dbname=" + QuoteConnValue(dbname());
  struct Case {
    const char* name;
    std::string conn_string;
    std::string error;             // a part of the error text, or empty for success
    std::string application_name;  // as the server sees it
  };
  const Case cases[] = {
      {"pool keywords never reach libpq",
       db +
           " pool_min_conns='1' pool_max_conns='2' pool_max_conn_lifetime='10m'"
           " pool_max_conn_idle_time='15m' application_name=" +
           QuoteConnValue("mu ro's \\"),
       "", "mu ro's \\"},
      {"a later keyword wins", db + " application_name='muro' application_name='other'", "", "other"},
      {"unknown keywords go to libpq", db + " foo='bar'", "invalid connection option \"foo\"", ""},
      {"pool limits are checked", db + " pool_max_conns=0", "pool_max_conns too small: 0", ""},
  };
  for (const Case& c : cases) {
    auto pool = Pool::Open(ctx_, c.conn_string);
    if (!c.error.empty()) {
      // The eager minimum or the first acquisition meets libpq's refusal.
      Status st = pool ? (*pool)->Ping(ctx_) : Status(Err(pool.error()));
      EXPECT_THAT(st, HasErrorText(HasSubstr(c.error))) << c.name;
      continue;
    }
    ASSERT_OK(pool) << c.name;
    ASSERT_TRUE((*pool)->Ping(ctx_)) << c.name;
    auto row = (*pool)->QueryRow(ctx_, "show application_name");
    ASSERT_OK(row) << c.name;
    EXPECT_EQ(row->Get(0), c.application_name) << c.name;
  }
}

TEST_F(PoolTest, AcquiringEndsAtTheDeadline) {
  PoolOptions o = Small(2);
  auto pool = OpenPool(o);
  ASSERT_NE(pool, nullptr);
  auto a = pool->Acquire(ctx_);
  auto b = pool->Acquire(ctx_);
  ASSERT_TRUE(a && b);

  PoolOptions capped = Small(1);
  capped.acquire_timeout = 100ms;
  // Opened by Open, so that taking it does not have to fit in the cap.
  capped.min_conns = 1;
  capped.health_check_after = 1h;
  auto capped_pool = OpenPool(capped);
  ASSERT_NE(capped_pool, nullptr);
  auto held = capped_pool->Acquire(ctx_);
  ASSERT_TRUE(held);

  Context cancelled = ctx_.WithCancel();
  cancelled.Cancel();
  struct Case {
    const char* name;
    Pool* pool;
    Context ctx;
    const Error& want;
  };
  const Case cases[] = {
      // The caller's deadline is the caller's own time-out, not the pool's.
      {"the caller's deadline", pool.get(), ctx_.WithTimeout(100ms), Context::DeadlineExceeded()},
      {"the pool's acquire limit", capped_pool.get(), ctx_, AcquireTimeout()},
      {"a cancelled caller", pool.get(), cancelled, Context::Canceled()},
  };
  for (const Case& c : cases) {
    auto got = c.pool->Acquire(c.ctx);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(c.want)) << c.name << ": " << got.error().text();
    if (&c.want != &Context::Canceled()) {
      EXPECT_TRUE(got.error().text().starts_with("timeout acquiring connection")) << c.name << ": " << got.error().text();
    }
    // Every Executor call acquires the same way.
    auto query = c.pool->Query(c.ctx, "select 1");
    ASSERT_FALSE(query) << c.name;
    EXPECT_TRUE(query.error().Is(c.want)) << c.name;
  }
  EXPECT_EQ(AcquireTimeout().text(), "timeout acquiring connection");
  EXPECT_EQ(pool->Stat().total, 2);

  // A waiting acquisition takes the connection given back meanwhile.
  std::thread giver([&] {
    ASSERT_TRUE(Eventually([&] { return pool->Stat().waiting == 1; }));
    a->Release();
  });
  auto c = pool->Acquire(ctx_.WithTimeout(5s));
  giver.join();
  ASSERT_OK(c);
  EXPECT_EQ(pool->Stat().total, 2);
}

TEST_F(PoolTest, IdleConnectionIsPingedBeforeHandOut) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds health_check_after;
    bool first_query_fails;
  };
  const Case cases[] = {
      {"pinged after a short idle time: replaced unnoticed", 20ms, false},
      {"not pinged: the caller meets the dead connection", 1h, true},
  };
  for (const Case& c : cases) {
    PoolOptions o = Small(1);
    o.health_check_after = c.health_check_after;
    auto pool = OpenPool(o);
    ASSERT_NE(pool, nullptr);
    int pid = Pid(*pool);
    Terminate(pid);
    std::this_thread::sleep_for(50ms);
    auto row = pool->QueryRow(ctx_, "select pg_backend_pid()");
    EXPECT_EQ(!row, c.first_query_fails) << c.name;
    if (!row) {
      EXPECT_EQ(pool->Stat().total, 0) << c.name << ": the broken connection was closed";
      row = pool->QueryRow(ctx_, "select pg_backend_pid()");
    }
    ASSERT_OK(row) << c.name;
    EXPECT_NE(std::stoi(*row->Get(0)), pid) << c.name;
  }
}

TEST_F(PoolTest, ConnectionsAreClosedAfterTheirLifetime) {
  {
    // A lifetime no pause of a loaded machine outlasts.
    PoolOptions o = Small(2);
    o.max_conn_lifetime = 1h;
    auto pool = OpenPool(o);
    ASSERT_NE(pool, nullptr);
    int first = Pid(*pool);
    EXPECT_EQ(Pid(*pool), first) << "reused within its lifetime";
  }
  PoolOptions o = Small(2);
  o.max_conn_lifetime = 300ms;
  auto pool = OpenPool(o);
  ASSERT_NE(pool, nullptr);

  int first = Pid(*pool);
  std::this_thread::sleep_for(350ms);
  EXPECT_NE(Pid(*pool), first) << "an idle connection past its lifetime is not handed out";

  auto held = pool->Acquire(ctx_);
  ASSERT_TRUE(held);
  std::this_thread::sleep_for(350ms);
  held->Release();
  EXPECT_EQ(pool->Stat().total, 0) << "given back past its lifetime, it is closed";
}

TEST_F(PoolTest, BackgroundUpkeepKeepsTheMinimum) {
  PoolOptions o = Small(3);
  o.min_conns = 1;
  o.max_conn_idle_time = 50ms;
  o.maintenance_period = 10ms;
  auto pool = OpenPool(o);
  ASSERT_NE(pool, nullptr);
  {
    auto a = pool->Acquire(ctx_), b = pool->Acquire(ctx_), c = pool->Acquire(ctx_);
    ASSERT_TRUE(a && b && c);
  }
  EXPECT_EQ(pool->Stat().idle, 3);
  EXPECT_TRUE(Eventually([&] { return pool->Stat().total == 1; })) << "idle ones closed down to the minimum";

  pool.reset();
  // The backends of the test database other than the fixture's own.
  auto backends = [&] {
    return Query(
               "select coalesce(string_agg(pid::text, ','), '') from pg_stat_activity"
               " where datname = $1 and pid <> pg_backend_pid()",
               {dbname()})
        .value(0, 0);
  };
  ASSERT_TRUE(Eventually([&] { return backends().empty(); }));
  PoolOptions short_lived = o;
  short_lived.max_conn_lifetime = 100ms;
  auto renewed = OpenPool(short_lived);
  ASSERT_NE(renewed, nullptr);
  std::string first = backends();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(Eventually([&] {
    std::string now = backends();
    return !now.empty() && now.find(',') == std::string::npos && now != first;
  })) << "an expired connection is replaced without anyone asking";
  EXPECT_EQ(renewed->Stat().total, 1);
}

TEST_F(PoolTest, ConnectionGivenBackInATransactionIsRolledBack) {
  Exec("create table t (v int)");
  auto pool = OpenPool(Small(1));
  ASSERT_NE(pool, nullptr);
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"open transaction", "begin; insert into t values (1)"},
      {"aborted transaction", "begin; insert into t values (1); select 1 / 0"},
  };
  for (const Case& c : cases) {
    int pid;
    {
      auto conn = pool->Acquire(ctx_);
      ASSERT_TRUE(conn) << c.name;
      pid = (*conn)->BackendPid();
      (void)(*conn)->Exec(ctx_, c.sql);
    }
    auto conn = pool->Acquire(ctx_);
    ASSERT_TRUE(conn) << c.name;
    EXPECT_EQ((*conn)->BackendPid(), pid) << c.name << ": kept after the rollback";
    auto row = (*conn)->QueryRow(ctx_, "select count(*) from t");
    ASSERT_OK(row) << c.name;
    EXPECT_EQ(row->Get(0), "0") << c.name;
  }
}

TEST_F(PoolTest, ExecutorCallsGiveTheConnectionBack) {
  auto pool = OpenPool(Small(1));
  ASSERT_NE(pool, nullptr);
  Batch batch;
  batch.Queue("select 1");
  const Status calls[] = {StatusOf(pool->Query(ctx_, "select 1")),    StatusOf(pool->Exec(ctx_, "select 1")),
                          StatusOf(pool->Describe(ctx_, "select 1")), StatusOf(pool->SendBatch(ctx_, batch)),
                          StatusOf(pool->QueryRow(ctx_, "select 1")), pool->Ping(ctx_)};
  for (const Status& st : calls) EXPECT_OK(st);
  EXPECT_EQ(pool->Stat().in_use, 0);
  EXPECT_EQ(pool->Stat().total, 1);
}

TEST_F(PoolTest, SharedByManyThreads) {
  auto pool = OpenPool(Small(3));
  ASSERT_NE(pool, nullptr);
  std::atomic<int> failures{0}, most_open{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto row = pool->QueryRow(ctx_, "select $1::int + 1", {std::to_string(t * 100 + i)});
        if (!row || *row->Get(0) != std::to_string(t * 100 + i + 1)) ++failures;
        int open = pool->Stat().total;
        int seen = most_open.load();
        while (open > seen && !most_open.compare_exchange_weak(seen, open)) {
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(most_open.load(), 3);
}

TEST_F(PoolTest, HandedOutConnectionOutlivesThePool) {
  auto pool = OpenPool(Small(2));
  ASSERT_NE(pool, nullptr);
  auto conn = pool->Acquire(ctx_);
  ASSERT_TRUE(conn);
  auto tx = pool->Begin(ctx_);
  ASSERT_TRUE(tx);
  pool.reset();
  EXPECT_TRUE((*conn)->QueryRow(ctx_, "select 1"));
  EXPECT_TRUE(tx->Commit(ctx_));
  conn->Release();
}

// A deadline that passes while the pool is still opening the connection
// ends the wait as one that passes in the line: the caller's own deadline is
// its deadline exceeded, the pool's acquire limit a plain time-out. The
// server accepts and never answers, so the connection never opens.
TEST_F(PoolTest, DeadlineWhileConnectingIsTheCallersOwn) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const ConnParams silent = {{"host", "127.0.0.1"}, {"port", std::to_string(ntohs(addr.sin_port))},
                             {"dbname", dbname()}};
  struct Case {
    const char* name;
    Context::Clock::duration caller_timeout;  // zero: none
    std::chrono::milliseconds acquire_timeout;
    const Error& want;
  };
  const Case cases[] = {
      {"the caller's deadline", 200ms, 60s, Context::DeadlineExceeded()},
      {"the pool's acquire limit", Context::Clock::duration::zero(), 200ms, AcquireTimeout()},
  };
  for (const Case& c : cases) {
    PoolOptions o = Small(1);
    o.acquire_timeout = c.acquire_timeout;
    auto pool = Pool::Open(ctx_, PoolConfig{silent, o});
    ASSERT_OK(pool) << c.name;
    Context caller = c.caller_timeout.count() > 0 ? ctx_.WithTimeout(c.caller_timeout) : ctx_;
    auto got = (*pool)->Acquire(caller);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(c.want)) << c.name << ": " << got.error().text();
    EXPECT_TRUE(got.error().text().starts_with("timeout acquiring connection")) << c.name << ": " << got.error().text();
    EXPECT_EQ((*pool)->Stat().total, 0) << c.name << ": the place of the connection that never opened is free";
  }
  close(fd);
}

// Transactions leave the reserved connections to single statements, so that
// callers that each hold a transaction and need one more connection all get
// through; without the reserve they wait on each other until their time
// runs out.
TEST_F(PoolTest, TransactionsLeaveReservedConnections) {
  PoolOptions o = Small(2);
  o.reserved_outside_tx = 1;
  // Long enough for the reserve to open its connection on a loaded machine;
  // the second transaction waits all of it.
  o.acquire_timeout = 2s;
  auto pool = OpenPool(o);
  ASSERT_NE(pool, nullptr);
  {
    auto tx = pool->Begin(ctx_);
    ASSERT_OK(tx);
    auto second = pool->Begin(ctx_);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Is(AcquireTimeout())) << second.error().text();
    EXPECT_TRUE(pool->QueryRow(ctx_, "select 1")) << "the reserve serves single statements";
    EXPECT_TRUE(tx->Commit(ctx_));
  }
  EXPECT_TRUE(pool->Begin(ctx_)) << "a finished transaction frees its place";

  for (int reserve : {0, 1}) {
    PoolOptions busy = Small(3);
    busy.reserved_outside_tx = reserve;
    busy.acquire_timeout = 2s;
    auto p = OpenPool(busy);
    ASSERT_NE(p, nullptr);
    std::atomic<int> done{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i) {
      callers.emplace_back([&] {
        auto tx = p->Begin(ctx_);
        if (!tx) return;
        // Every caller holds its transaction until all have begun or the
        // first waits have ended.
        std::this_thread::sleep_for(100ms);
        if (p->QueryRow(ctx_, "select 1") && tx->Commit(ctx_)) ++done;
      });
    }
    for (auto& t : callers) t.join();
    if (reserve == 1) {
      EXPECT_EQ(done.load(), 6);
    } else {
      EXPECT_LT(done.load(), 6) << "three transactions take every connection and wait for a fourth";
    }
  }

  PoolOptions bad = Small(2);
  bad.reserved_outside_tx = 2;
  auto refused = Pool::Open(ctx_, PoolConfig{{}, bad});
  EXPECT_THAT(refused, HasErrorText(HasSubstr("must be fewer than pool_max_conns")));
}

// Callers waiting for a connection (or for a place among the transactions)
// are served in the order they came: a connection given back goes to the
// one that has waited longest, and a caller that comes later, even one that
// finds the connection just given back, waits behind them.
TEST_F(PoolTest, WaitingCallersAreServedInArrivalOrder) {
  using Take = std::function<std::shared_ptr<void>(Pool&, const Context&)>;
  Take acquire = [](Pool& p, const Context& ctx) -> std::shared_ptr<void> {
    auto c = p.Acquire(ctx);
    return c ? std::make_shared<PooledConn>(std::move(*c)) : nullptr;
  };
  Take begin = [](Pool& p, const Context& ctx) -> std::shared_ptr<void> {
    auto tx = p.Begin(ctx);
    return tx ? std::make_shared<Tx>(std::move(*tx)) : nullptr;
  };
  PoolOptions tx_limited = Small(2);
  tx_limited.reserved_outside_tx = 1;
  struct Case {
    const char* name;
    PoolOptions options;
    Take take;
  };
  const Case cases[] = {
      {"one connection", Small(1), acquire},
      {"one place for transactions", tx_limited, begin},
  };
  for (const Case& c : cases) {
    auto pool = OpenPool(c.options);
    ASSERT_NE(pool, nullptr) << c.name;
    std::mutex mu;
    std::vector<std::string> order;
    auto served = [&](const std::string& who, bool ok) {
      std::lock_guard lock(mu);
      order.push_back(ok ? who : who + " failed");
    };
    auto held = c.take(*pool, ctx_);
    ASSERT_NE(held, nullptr) << c.name;
    std::vector<std::thread> waiters;
    for (int i = 1; i <= 5; ++i) {
      waiters.emplace_back([&, i] {
        auto h = c.take(*pool, ctx_);
        served("W" + std::to_string(i), h != nullptr);
        std::this_thread::sleep_for(20ms);
      });
      // Each waiter is waiting before the next one comes.
      ASSERT_TRUE(Eventually([&] { return pool->Stat().waiting == i; })) << c.name;
    }
    held.reset();
    // Comes when the connection is just back and nobody has taken it yet.
    auto newcomer = c.take(*pool, ctx_);
    served("newcomer", newcomer != nullptr);
    newcomer.reset();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<std::string>{"W1", "W2", "W3", "W4", "W5", "newcomer"})) << c.name;
  }
}

// A waiting caller whose deadline passes or who is cancelled leaves the
// line; the callers behind it are served as before.
TEST_F(PoolTest, WaiterThatGivesUpLeavesTheLine) {
  auto pool = OpenPool(Small(1));
  ASSERT_NE(pool, nullptr);
  auto held = pool->Acquire(ctx_);
  ASSERT_OK(held);
  Context cancelled = ctx_.WithCancel();
  struct Case {
    const char* name;
    Context ctx;
    const Error* want;  // null: served
  };
  const Case cases[] = {
      {"first in line", ctx_, nullptr},
      {"deadline passes while waiting", ctx_.WithTimeout(100ms), &Context::DeadlineExceeded()},
      {"cancelled while waiting", cancelled, &Context::Canceled()},
      {"behind the ones that gave up", ctx_, nullptr},
  };
  std::mutex mu;
  std::vector<std::string> served;
  std::vector<std::string> errors(std::size(cases));
  std::vector<std::thread> waiters;
  int gave_up = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    waiters.emplace_back([&, i] {
      auto c = pool->Acquire(cases[i].ctx);
      std::lock_guard lock(mu);
      if (c) {
        served.push_back(cases[i].name);
      } else {
        ++gave_up;
        errors[i] = c.error().text();
        if (cases[i].want == nullptr || !c.error().Is(*cases[i].want)) served.push_back(errors[i]);
      }
    });
    // Each one is in the line (or has left it) before the next one comes.
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(mu);
      return pool->Stat().waiting + gave_up == static_cast<int>(i) + 1;
    })) << cases[i].name;
  }
  cancelled.Cancel();
  // The first and the last stay in the line.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return gave_up == 2;
  }));
  held->Release();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(served, (std::vector<std::string>{"first in line", "behind the ones that gave up"}));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(errors[i].empty(), cases[i].want == nullptr) << cases[i].name << ": " << errors[i];
  }
  EXPECT_EQ(pool->Stat().total, 1);
}

// With a statement cache, a connection prepares each parameterised text once
// and executes it by name afterwards; errors read as before, and a statement
// whose result columns changed under it is prepared afresh.
TEST_F(PoolTest, StatementCachePreparesEachTextOnce) {
  Exec("create table cached (a int); insert into cached values (1)");
  PoolOptions o = Small(1);
  o.statement_cache_capacity = 4;
  auto pool = OpenPool(o);
  ASSERT_NE(pool, nullptr);
  auto conn = pool->Acquire(ctx_);
  ASSERT_OK(conn);
  Conn& c = **conn;
  // (This query takes a place in the cache too, but does not count itself.)
  auto prepared = [&] {
    auto r = c.Query(ctx_, "select count(*) from pg_prepared_statements where statement not like '%pg_prepared%'");
    return r ? std::stoi(*r->At(0).Get(0)) : -1;
  };
  for (const char* v : {"1", "1", "2"}) {
    auto r = c.QueryRow(ctx_, "select a + $1::int from cached", {v});
    ASSERT_OK(r);
    EXPECT_EQ(*r->Get(0), std::to_string(1 + std::stoi(v)));
  }
  EXPECT_EQ(prepared(), 1) << "one text, one prepared statement";

  // A failing text is not kept, and its error keeps the server's fields.
  auto bad = c.Query(ctx_, "select nope from cached where a = $1", {"1"});
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().pg(), nullptr);
  EXPECT_EQ(bad.error().pg()->sqlstate, "42703");
  EXPECT_EQ(prepared(), 1);

  // Outside a transaction a changed table is read again at once.
  const char* all = "select * from cached where a >= $1";
  ASSERT_TRUE(c.Query(ctx_, all, {"0"}));
  Exec("alter table cached add column b text default 'x'");
  auto again = c.QueryRow(ctx_, all, {"0"});
  ASSERT_OK(again);
  EXPECT_EQ(again->Get(1), std::optional<std::string>("x"));

  // Inside a transaction the change fails the statement (the transaction
  // cannot go on); the next use prepares the text again.
  Exec("alter table cached drop column b");
  {
    auto tx = c.Begin(ctx_);
    ASSERT_OK(tx);
    auto stale = tx->Query(ctx_, all, {"0"});
    ASSERT_FALSE(stale);
    ASSERT_NE(stale.error().pg(), nullptr);
    EXPECT_EQ(stale.error().pg()->sqlstate, "0A000");
  }
  auto fresh = c.QueryRow(ctx_, all, {"0"});
  ASSERT_OK(fresh);
  EXPECT_EQ(fresh->Get(0), std::optional<std::string>("1"));

  // The cache now holds three texts; one more fits, the next goes unnamed.
  ASSERT_TRUE(c.Query(ctx_, "select $1::int + 1", {"1"}));
  ASSERT_TRUE(c.Query(ctx_, "select $1::int + 2", {"1"}));
  EXPECT_EQ(prepared(), 5) << "the first text, three preparations of the changed one and the fourth text";
}

// Batches run their texts as prepared statements of the cache; a statement
// failing in the middle reports the error a batch of unnamed statements
// reports, undoes the whole batch, and keeps only texts that were prepared.
TEST_F(PoolTest, CachedBatchFailsAsAnUnnamedOne) {
  Exec("create table batched (v int primary key); create table other (v int)");
  PoolOptions o = Small(1);
  o.statement_cache_capacity = 16;
  auto pool = OpenPool(o);
  ASSERT_NE(pool, nullptr);
  auto cached = pool->Acquire(ctx_);
  ASSERT_OK(cached);
  std::unique_ptr<Conn> unnamed = Connect();
  ASSERT_NE(unnamed, nullptr);
  auto names = [&](Conn& c) {
    auto r = c.Query(ctx_, "select count(*) from pg_prepared_statements where statement not like '%pg_prepared%'", {});
    return r ? std::stoi(*r->At(0).Get(0)) : -1;
  };

  struct Case {
    const char* name;
    const char* failing;  // the statement in the middle
    std::vector<Param> params;
    const char* sqlstate;
  } cases[] = {
      {"error while running", "select 1 / $1::int", {"0"}, "22012"},
      {"error while preparing", "select nosuch from other where v = $1", {"1"}, "42703"},
      {"constraint", "insert into batched values ($1)", {"1"}, "23505"},
  };
  for (const auto& c : cases) {
    std::string errors[2];
    Conn* conns[2] = {unnamed.get(), cached->get()};
    for (int k = 0; k < 2; ++k) {
      Batch batch;
      batch.Queue("insert into batched values ($1)", {"1"});
      batch.Queue("insert into other values ($1)", {"2"});
      batch.Queue(c.failing, c.params);
      batch.Queue("insert into other values ($1)", {"3"});
      auto results = conns[k]->SendBatch(ctx_, batch);
      ASSERT_FALSE(results) << c.name;
      ASSERT_NE(results.error().pg(), nullptr) << c.name << ": " << results.error().text();
      EXPECT_EQ(results.error().pg()->sqlstate, c.sqlstate) << c.name;
      errors[k] = results.error().text();
      EXPECT_EQ(Query("select (select count(*) from batched) + (select count(*) from other)").value(0, 0), "0")
          << c.name << ": nothing half-done";
    }
    EXPECT_EQ(errors[1], errors[0]) << c.name;
  }
  // The texts prepared before each failure stay; the one that failed to
  // prepare does not, and everything runs as before.
  const int before = names(**cached);
  Batch good;
  good.Queue("insert into batched values ($1)", {"5"});
  good.Queue("insert into other values ($1)", {"6"});
  good.Queue("insert into other values ($1)", {"7"});
  good.Queue("select count(*) from other where v >= $1", {"6"});
  auto results = (*cached)->SendBatch(ctx_, good);
  ASSERT_OK(results);
  ASSERT_EQ(results->size(), 4u);
  EXPECT_EQ(*(*results)[3].At(0).Get(0), "2");
  EXPECT_EQ(names(**cached), before + 1) << "only the new text is prepared";
  EXPECT_EQ(before, 3) << "the two inserts and the division; the text that failed to prepare is not kept";

  // A batch outside a transaction whose prepared text went stale is sent
  // again at once.
  Exec("alter table other add column w text default 'x'");
  Batch all;
  all.Queue("select * from other where v = $1", {"6"});
  ASSERT_OK((*cached)->SendBatch(ctx_, all));
  Exec("alter table other drop column w");
  auto again = (*cached)->SendBatch(ctx_, all);
  ASSERT_OK(again);
  EXPECT_EQ((*again)[0].Columns().size(), 1u);
}

// Resetting a connection's session drops the server's prepared statements,
// and with them the connection's statement cache: every text is prepared
// again on its next use.
TEST_F(PoolTest, ResetSessionEmptiesTheStatementCacheToo) {
  PoolOptions o = Small(1);
  o.statement_cache_capacity = 8;
  auto pool = OpenPool(o);
  ASSERT_NE(pool, nullptr);
  const char* text = "select $1::int + 1";
  ASSERT_OK(pool->Query(ctx_, text, {"1"}));
  {
    auto conn = pool->Acquire(ctx_);
    ASSERT_OK(conn);
    ASSERT_OK((*conn)->Exec(ctx_, "create temp table left_over (a int)"));
    ASSERT_OK((*conn)->ResetSession(ctx_));
    EXPECT_TRUE((*conn)->Healthy());
  }
  for (int i = 0; i < 3; ++i) {
    auto r = pool->QueryRow(ctx_, text, {std::to_string(i)});
    ASSERT_OK(r) << i;
    EXPECT_EQ(r->Get(0), std::to_string(i + 1));
  }
  auto session = pool->QueryRow(ctx_, "select to_regclass('left_over') is null");
  ASSERT_OK(session);
  EXPECT_EQ(session->Get(0), "t");

  // A reset that fails leaves a connection the pool closes.
  auto conn = pool->Acquire(ctx_);
  ASSERT_OK(conn);
  const int pid = (*conn)->BackendPid();
  {
    auto tx = (*conn)->Begin(ctx_);
    ASSERT_OK(tx);
    EXPECT_FALSE((*conn)->ResetSession(ctx_));
    EXPECT_FALSE((*conn)->Healthy());
  }
  conn->Release();
  EXPECT_NE(Pid(*pool), pid);
}

// Prepared statements dropped behind the cache's back (a "deallocate" or
// "discard" sent as a statement of its own) are prepared again: outside a
// transaction at once, inside one from the next use on, for every text of
// the cache.
TEST_F(PoolTest, StatementsTheServerLostArePreparedAgain) {
  Exec("create table lost (v int)");
  const char* count = "select count(*) from lost where v >= $1";
  const char* insert = "insert into lost values ($1)";
  auto batch = [&](const char* v) {
    Batch b;
    b.Queue(insert, {v});
    b.Queue(count, {"0"});
    return b;
  };
  struct Case {
    const char* name;
    std::function<std::string(Conn&)> drop;  // the statement sent behind the cache's back
  } cases[] = {
      {"deallocate all", [](Conn&) { return std::string("deallocate all"); }},
      {"discard all", [](Conn&) { return std::string("discard all"); }},
      {"the counting text only",
       [&](Conn& k) {
         auto name = k.QueryRow(ctx_, "select name from pg_prepared_statements where statement = $1", {count});
         return "deallocate " + (name ? name->Get(0).value_or("") : std::string("none"));
       }},
  };
  for (const Case& c : cases) {
    Exec("truncate lost");
    PoolOptions o = Small(1);
    o.statement_cache_capacity = 8;
    auto pool = OpenPool(o);
    ASSERT_NE(pool, nullptr);
    auto conn = pool->Acquire(ctx_);
    ASSERT_OK(conn);
    Conn& k = **conn;
    ASSERT_OK(k.SendBatch(ctx_, batch("1"))) << c.name;
    ASSERT_OK(k.Exec(ctx_, c.drop(k))) << c.name;
    auto alone = k.QueryRow(ctx_, count, {"0"});
    ASSERT_OK(alone) << c.name;
    EXPECT_EQ(alone->Get(0), "1") << c.name;
    ASSERT_OK(k.Exec(ctx_, c.drop(k))) << c.name;
    auto both = k.SendBatch(ctx_, batch("2"));
    ASSERT_OK(both) << c.name;
    EXPECT_EQ((*both)[1].At(0).Get(0), "2") << c.name;

    // Inside a transaction the lost statement fails it; nothing is sent
    // again, since the transaction cannot go on.
    ASSERT_OK(k.Exec(ctx_, c.drop(k))) << c.name;
    {
      auto tx = k.Begin(ctx_);
      ASSERT_OK(tx) << c.name;
      auto first = tx->Exec(ctx_, insert, {"3"});
      Status failed = first ? StatusOf(tx->QueryRow(ctx_, count, {"0"})) : StatusOf(first);
      ASSERT_FALSE(failed) << c.name;
      ASSERT_NE(failed.error().pg(), nullptr) << c.name << ": " << failed.error().text();
      EXPECT_EQ(failed.error().pg()->sqlstate, "26000") << c.name;
    }
    auto tx = k.Begin(ctx_);
    ASSERT_OK(tx) << c.name;
    ASSERT_OK(tx->Exec(ctx_, insert, {"3"})) << c.name;
    auto in_tx = tx->QueryRow(ctx_, count, {"0"});
    ASSERT_OK(in_tx) << c.name;
    EXPECT_EQ(in_tx->Get(0), "3") << c.name;
    ASSERT_OK(tx->Commit(ctx_)) << c.name;
  }
}

// A text holding a NUL byte fails before anything is sent, a transaction's
// pending begin included: the transaction goes on as if the call had not
// been made.
TEST_F(PoolTest, TextWithANulByteLeavesADeferredTransactionAsItWas) {
  Exec("create table nul (v text)");
  PoolOptions o = Small(1);
  o.statement_cache_capacity = 8;
  auto pool = OpenPool(o);
  ASSERT_NE(pool, nullptr);
  const std::string nul("x\0y", 3);
  struct Case {
    const char* name;
    std::function<Status(Tx&)> first;
  } cases[] = {
      {"a command", [&](Tx& tx) { return StatusOf(tx.Exec(ctx_, "insert into nul values ($1)", {nul})); }},
      {"a batch",
       [&](Tx& tx) {
         Batch b;
         b.Queue("insert into nul values ($1)", {"fine"});
         b.Queue("insert into nul values ($1)", {nul});
         return StatusOf(tx.SendBatch(ctx_, b));
       }},
  };
  for (const Case& c : cases) {
    Exec("truncate nul");
    auto tx = pool->BeginOnFirstUse(ctx_);
    ASSERT_OK(tx) << c.name;
    EXPECT_FALSE(c.first(*tx)) << c.name;
    ASSERT_OK(tx->Exec(ctx_, "insert into nul values ($1)", {"kept"})) << c.name;
    EXPECT_EQ(Query("select count(*) from nul").value(0, 0), "0") << c.name << ": inside the transaction";
    ASSERT_OK(tx->Rollback(ctx_)) << c.name;
    EXPECT_EQ(Query("select count(*) from nul").value(0, 0), "0") << c.name << ": rolled back";
  }
}

}  // namespace
}  // namespace common::pg
