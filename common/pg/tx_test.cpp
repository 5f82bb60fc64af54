#include "common/pg/tx.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/pg/first_row.h"
#include "common/pg/pool.h"
#include "common/pg/test_fixture.h"
#include "common/testing/status_matchers.h"

namespace common::pg {
namespace {

using namespace std::chrono_literals;
using pgtest::PgTest;
using pgtest::StatusOf;

class TxTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec("create table t (v int)");
    PoolOptions o;
    o.max_conns = 1;  // a connection the pool did not get back blocks the next Begin
    o.acquire_timeout = 2s;
    pool_ = OpenPool(o);
    ASSERT_NE(pool_, nullptr);
  }
  std::string Count() { return Query("select count(*) from t").value(0, 0); }
  std::unique_ptr<Pool> pool_;
};

TEST_F(TxTest, EndsByCommitRollbackOrDestruction) {
  struct Case {
    const char* name;
    std::function<void(Tx&)> end;  // called with the open transaction
    const char* count;
  };
  const Case cases[] = {
      {"commit", [&](Tx& tx) { ASSERT_TRUE(tx.Commit(ctx_)); }, "1"},
      {"rollback", [&](Tx& tx) { ASSERT_TRUE(tx.Rollback(ctx_)); }, "0"},
      {"destroyed while open", [](Tx&) {}, "0"},
  };
  for (const Case& c : cases) {
    Exec("truncate t");
    {
      auto tx = pool_->Begin(ctx_);
      ASSERT_OK(tx) << c.name;
      ASSERT_TRUE(tx->Exec(ctx_, "insert into t values ($1)", {"1"})) << c.name;
      EXPECT_EQ(Count(), "0") << c.name << ": not visible before the end";
      c.end(*tx);
    }
    EXPECT_EQ(Count(), c.count) << c.name;
    EXPECT_EQ(pool_->Stat().in_use, 0) << c.name << ": the connection went back";
  }
}

TEST_F(TxTest, EndedTransactionRefusesEveryUse) {
  auto tx = pool_->Begin(ctx_);
  ASSERT_OK(tx);
  ASSERT_TRUE(tx->Commit(ctx_));
  EXPECT_TRUE(tx->Closed());
  const Status uses[] = {
      StatusOf(tx->Exec(ctx_, "select 1")), StatusOf(tx->Query(ctx_, "select 1")),
      StatusOf(tx->Describe(ctx_, "select 1")), StatusOf(tx->SendBatch(ctx_, Batch())),
      tx->Commit(ctx_), tx->Rollback(ctx_)};
  for (const Status& st : uses) {
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(TxClosed()));
    EXPECT_EQ(st.error().text(), "tx is closed");
  }
}

TEST_F(TxTest, CommitAfterAFailedStatementRollsBack) {
  auto tx = pool_->Begin(ctx_);
  ASSERT_OK(tx);
  ASSERT_TRUE(tx->Exec(ctx_, "insert into t values (1)"));
  ASSERT_FALSE(tx->Exec(ctx_, "select 1 / 0"));
  auto later = tx->Exec(ctx_, "insert into t values (2)");
  ASSERT_FALSE(later);
  ASSERT_NE(later.error().pg(), nullptr);
  EXPECT_EQ(later.error().pg()->sqlstate, "25P02");
  auto st = tx->Commit(ctx_);
  EXPECT_ERROR_TEXT(st, "commit unexpectedly resulted in rollback");
  EXPECT_EQ(Count(), "0");
  EXPECT_TRUE(pool_->QueryRow(ctx_, "select 1")) << "the connection is usable again";
}

// A deadlock's error keeps its SQLSTATE and message, and nothing of the
// server's process and transaction numbers that its DETAIL names: errors
// travel into answers.
TEST_F(TxTest, DeadlockNamesNoProcess) {
  PoolOptions o;
  o.max_conns = 2;
  auto pool = OpenPool(o);
  ASSERT_NE(pool, nullptr);
  auto first = pool->Begin(ctx_);
  auto second = pool->Begin(ctx_);
  ASSERT_OK(first);
  ASSERT_OK(second);
  ASSERT_TRUE(first->Exec(ctx_, "select pg_advisory_xact_lock(6001)"));
  ASSERT_TRUE(second->Exec(ctx_, "select pg_advisory_xact_lock(6002)"));
  Status waited = Ok();
  std::thread waiting([&] { waited = StatusOf(first->Exec(ctx_, "select pg_advisory_xact_lock(6002)")); });
  while (Query("select count(*) from pg_locks where locktype = 'advisory' and not granted").value(0, 0) == "0") {
    std::this_thread::sleep_for(5ms);
  }
  Status closing = StatusOf(second->Exec(ctx_, "select pg_advisory_xact_lock(6001)"));
  waiting.join();
  const Status& failed = closing ? waited : closing;
  ASSERT_FALSE(failed) << "one of the two is chosen";
  ASSERT_NE(failed.error().pg(), nullptr);
  EXPECT_EQ(failed.error().pg()->sqlstate, "40P01");
  EXPECT_EQ(failed.error().pg()->detail, "");
  EXPECT_EQ(failed.error().text().find("Process"), std::string::npos) << failed.error().text();
}

// A chained end keeps the connection for the next transaction, which
// begins at once.
TEST_F(TxTest, ChainedEndsKeepTheConnection) {
  struct Case {
    const char* name;
    bool commit;
    bool fail_first;    // a statement fails before the end
    const char* count;  // rows of t afterwards
    const char* ending;  // the end's error text, or ""
  };
  const Case cases[] = {
      {"commit and chain", true, false, "1", ""},
      {"rollback and chain", false, false, "0", ""},
      {"commit and chain of an aborted transaction", true, true, "0", "commit unexpectedly resulted in rollback"},
  };
  for (const Case& c : cases) {
    Exec("truncate t");
    auto tx = pool_->BeginOnFirstUse(ctx_);
    ASSERT_OK(tx) << c.name;
    ASSERT_TRUE(tx->Exec(ctx_, "insert into t values (1)")) << c.name;
    auto pid = tx->QueryRow(ctx_, "select pg_backend_pid()");
    ASSERT_OK(pid) << c.name;
    if (c.fail_first) {
      ASSERT_FALSE(tx->Exec(ctx_, "select 1 / 0")) << c.name;
    }
    Status end = c.commit ? tx->CommitAndChain(ctx_) : tx->RollbackAndChain(ctx_);
    if (std::string(c.ending).empty()) {
      EXPECT_OK(end) << c.name;
    } else {
      EXPECT_ERROR_TEXT(end, c.ending) << c.name;
    }
    EXPECT_EQ(Count(), c.count) << c.name;
    ASSERT_FALSE(tx->Closed()) << c.name;
    auto again = tx->QueryRow(ctx_, "select pg_backend_pid()");
    ASSERT_OK(again) << c.name;
    EXPECT_EQ(again->Get(0), pid->Get(0)) << c.name << ": the same connection";
    ASSERT_TRUE(tx->Exec(ctx_, "insert into t values (2)")) << c.name;
    ASSERT_OK(tx->Rollback(ctx_)) << c.name;
    EXPECT_EQ(Count(), c.count) << c.name << ": the next statement ran in a transaction of its own";
    EXPECT_EQ(pool_->Stat().in_use, 0) << c.name;
  }
}

// A transaction begun on first use sends its begin with its first
// statement, whatever the kind of that statement, and behaves as one begun
// at once; one that runs nothing ends without a transaction.
TEST_F(TxTest, BeginOnFirstUse) {
  struct Case {
    const char* name;
    std::function<Status(Tx&)> first;  // the transaction's first use
    bool commit;
    const char* count;   // rows of t afterwards
    const char* ending;  // Commit's or Rollback's error text, or ""
  };
  auto insert_params = [&](Tx& tx) { return pgtest::StatusOf(tx.Exec(ctx_, "insert into t values ($1)", {"1"})); };
  auto insert_simple = [&](Tx& tx) { return pgtest::StatusOf(tx.Exec(ctx_, "insert into t values (1); select 1")); };
  auto insert_batch = [&](Tx& tx) {
    Batch b;
    b.Queue("insert into t values ($1)", {"1"});
    b.Queue("select count(*) from t");
    auto r = tx.SendBatch(ctx_, b);
    if (r && (*r)[1].At(0).Get(0) != "1") return Status(Err("the batch's second statement saw no row"));
    return pgtest::StatusOf(r);
  };
  auto failing = [&](Tx& tx) { return pgtest::StatusOf(tx.Exec(ctx_, "insert into t values (1 / $1::int)", {"0"})); };
  const Case cases[] = {
      {"parameters, committed", insert_params, true, "1", ""},
      {"parameters, rolled back", insert_params, false, "0", ""},
      {"simple protocol, committed", insert_simple, true, "1", ""},
      {"a batch, committed", insert_batch, true, "1", ""},
      {"a failing first statement", failing, true, "0", "commit unexpectedly resulted in rollback"},
      {"nothing run, committed", [](Tx&) { return Ok(); }, true, "0", ""},
      {"nothing run, rolled back", [](Tx&) { return Ok(); }, false, "0", ""},
  };
  for (const Case& c : cases) {
    Exec("truncate t");
    auto tx = pool_->BeginOnFirstUse(ctx_);
    ASSERT_OK(tx) << c.name;
    Status first = c.first(*tx);
    EXPECT_EQ(first.has_value(), std::string(c.ending).empty()) << c.name;
    if (first) {
      auto in_tx = tx->QueryRow(ctx_, "select count(*) from t");
      ASSERT_OK(in_tx) << c.name;
      EXPECT_EQ(Count(), "0") << c.name << ": not visible outside before the end";
    }
    Status end = c.commit ? tx->Commit(ctx_) : tx->Rollback(ctx_);
    if (std::string(c.ending).empty()) {
      EXPECT_OK(end) << c.name;
    } else {
      EXPECT_ERROR_TEXT(end, c.ending) << c.name;
    }
    EXPECT_EQ(Count(), c.count) << c.name;
    auto idle = pool_->QueryRow(ctx_, "select count(*) from pg_stat_activity where datname = current_database() "
                                      "and state like 'idle in transaction%'");
    ASSERT_OK(idle) << c.name;
    EXPECT_EQ(idle->Get(0), "0") << c.name << ": the connection went back outside a transaction";
  }
}

TEST_F(TxTest, DeferrableModeAndBatchesInside) {
  Exec("create table parent (id int primary key);"
       "create table child (id_parent int references parent deferrable initially immediate)");
  {
    auto plain = pool_->Begin(ctx_);
    ASSERT_OK(plain);
    EXPECT_EQ(plain->QueryRow(ctx_, "show transaction_deferrable")->Get(0), "off");
  }
  auto tx = pool_->BeginDeferrable(ctx_);
  ASSERT_OK(tx);
  EXPECT_EQ(tx->QueryRow(ctx_, "show transaction_deferrable")->Get(0), "on");
  ASSERT_TRUE(tx->Exec(ctx_, "SET CONSTRAINTS ALL DEFERRED"));
  Batch batch;
  batch.Queue("insert into child values ($1)", {"5"});  // its parent comes later
  batch.Queue("insert into parent values ($1)", {"5"});
  auto results = tx->SendBatch(ctx_, batch);
  ASSERT_OK(results);
  ASSERT_TRUE(tx->Commit(ctx_));
  EXPECT_EQ(Query("select count(*) from child").value(0, 0), "1");
}

TEST_F(TxTest, TransactionOnABorrowedConnection) {
  auto conn = Connect();
  ASSERT_NE(conn, nullptr);
  {
    auto tx = conn->Begin(ctx_);
    ASSERT_OK(tx);
    ASSERT_TRUE(tx->Exec(ctx_, "insert into t values (1)"));
  }
  EXPECT_EQ(Count(), "0") << "rolled back when destroyed";
  ASSERT_TRUE(conn->Exec(ctx_, "insert into t values (2)"));
  EXPECT_EQ(Count(), "1") << "the connection is out of the transaction";

  // A commit whose context has already ended is not sent; the transaction
  // is rolled back so that the connection stays usable.
  auto tx = conn->Begin(ctx_);
  ASSERT_OK(tx);
  ASSERT_TRUE(tx->Exec(ctx_, "insert into t values (3)"));
  auto st = tx->Commit(Context::Background().WithTimeout(-1ms));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Context::DeadlineExceeded()));
  EXPECT_TRUE(tx->Closed());
  ASSERT_TRUE(conn->Exec(ctx_, "insert into t values (4)"));
  EXPECT_EQ(Count(), "2");
}

// The first row's cursor is declared, fetched and closed by the same texts
// every time; through a statement cache they run prepared, and each call
// still gets its own query's columns.
TEST_F(TxTest, FirstRowThroughTheStatementCache) {
  PoolOptions o;
  o.max_conns = 1;
  o.statement_cache_capacity = 8;
  auto pool = OpenPool(o);
  ASSERT_NE(pool, nullptr);
  auto tx = pool->Begin(ctx_);
  ASSERT_OK(tx);
  struct Case {
    const char* sql;
    std::vector<std::string> columns;
    const char* first;
  };
  const Case cases[] = {
      {"select g as n, 'x' as w from generate_series(1, 3) g", {"n", "w"}, "1"},
      {"select 'y' || $1 as c", {"c"}, "y7"},
      {"select g as n, 'x' as w from generate_series(1, 3) g", {"n", "w"}, "1"},
  };
  for (const Case& c : cases) {
    std::vector<Param> params;
    if (std::string_view(c.sql).find("$1") != std::string_view::npos) params.push_back("7");
    auto r = QueryFirstRow(*tx, ctx_, c.sql, params);
    ASSERT_OK(r) << c.sql;
    std::vector<std::string> names;
    for (const Column& col : r->Columns()) names.push_back(col.name);
    EXPECT_EQ(names, c.columns) << c.sql;
    ASSERT_EQ(r->RowCount(), 1) << c.sql;
    EXPECT_EQ(r->At(0).Get(0), c.first) << c.sql;
  }
  ASSERT_OK(tx->Commit(ctx_));
}

}  // namespace
}  // namespace common::pg
