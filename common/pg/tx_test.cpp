#include "common/pg/tx.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace common::pg
