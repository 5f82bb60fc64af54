/*
 * Runs developer SQL through the PostgreSQL executor on a real data-source database and checks
 * truth values, item maps and errors. SetUp opens one transaction per test, and each case runs on
 * it with its own Options and a new executor. A statement that PostgreSQL rejects spoils that
 * transaction, so the ExecuteBool table replaces it after an error. The ExecuteProcess table need
 * not, as its expected errors come from counting the columns of a statement that has already
 * succeeded.
 */
#include "muro/pkg/sql/exec/executor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/datasource/datasource.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/test_fixture.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"

namespace muro::exec {
namespace {

using Map = std::map<std::string, std::string>;

// The PostgreSQL executor in a transaction on a data-source database.
class PgExecutorTest : public ds::dstest::DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it is checked
    // again before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    tx_ = BeginTx(Ds1());
    ASSERT_NE(tx_, nullptr);
    rq_.ctx = ctx_;
  }
  void TearDown() override {
    // The transaction was begun on the base fixture's data source, so it is destroyed before that
    // fixture is torn down.
    tx_.reset();
    DsTest::TearDown();
  }

  std::unique_ptr<ds::Tx> tx_;
  RequestScope rq_;
};

TEST_F(PgExecutorTest, ExecuteBool) {
  struct Case {
    const char* name;
    std::string code;
    std::vector<std::string> input;
    Values values;
    std::optional<bool> want;  // nullopt: an error whose text holds `error`
    std::string error;
  };
  const Case cases[] = {
      {"item set to x", "$1 = 'x'", {"P1_A"}, {{"P1_A", "x"}}, true, ""},
      {"item set to y", "$1 = 'x'", {"P1_A"}, {{"P1_A", "y"}}, false, ""},
      // An empty or missing item binds NULL, and a NULL truth value cannot be read.
      {"empty item", "$1 = 'x'", {"P1_A"}, {{"P1_A", ""}}, std::nullopt,
       "sql: Scan error on column index 0, name \"?column?\": converting NULL to bool is unsupported"},
      {"missing item", "$1 = 'x'", {"P1_A"}, {}, std::nullopt, "converting NULL to bool is unsupported"},
      {"inputs by position", "$2 = 'b' and $1 = 'a'", {"P1_A", "P1_B"}, {{"P1_A", "a"}, {"P1_B", "b"}}, true, ""},
      {"a query of its own", "select count(*) = 0 from t", {}, {}, true, ""},
      {"code that raises", "fail('bad input') is null", {}, {}, std::nullopt, "bad input"},
      {"not an expression", "1 +", {}, {}, std::nullopt, "syntax error"},
  };
  for (const Case& c : cases) {
    Options opt{.code = c.code, .input = c.input, .output = {}};
    // The executor is a temporary that ends with this statement; `opt` and `tx_`, which it refers
    // to, live longer.
    auto r = GetExecutor(*tx_, opt)->ExecuteBool(rq_, c.values);
    if (c.want) {
      ASSERT_OK(r) << c.name;
      EXPECT_EQ(*r, *c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Only a part of the text is compared: cases such as "syntax error" give just the telling
      // words of the database's message.
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.name << ": " << r.error().text();
    }
    // A failed statement leaves the transaction unusable; start afresh.
    if (!r) {
      ASSERT_OK(tx_->Rollback(ctx_));
      auto tx = tx_->source().pool->Begin(ctx_);
      ASSERT_OK(tx);
      // The new Tx gets a copy of the DataSource, made while the old Tx, which the assignment
      // below destroys, can still be read.
      auto source = std::make_shared<ds::DataSource>(tx_->source());
      tx_ = std::make_unique<ds::Tx>(std::move(*tx), source);
    }
  }
}

TEST_F(PgExecutorTest, ExecuteBoolKeepsTheDatabaseError) {
  Options opt{.code = "fail('no way') is null", .input = {}, .output = {}};
  auto r = GetExecutor(*tx_, opt)->ExecuteBool(rq_, {});
  ASSERT_FALSE(r);
  // The structured PostgreSQL error must survive, not only its text. P0001 is the SQLSTATE of a
  // plain RAISE EXCEPTION in PL/pgSQL.
  ASSERT_NE(r.error().pg(), nullptr) << r.error().text();
  EXPECT_EQ(r.error().pg()->message, "no way");
  EXPECT_EQ(r.error().pg()->sqlstate, "P0001");
}

TEST_F(PgExecutorTest, ExecuteProcess) {
  struct Case {
    const char* name;
    std::string code;
    std::vector<std::string> input;
    std::vector<std::string> output;
    Values values;
    // An empty Map is a success without values, unlike nullopt.
    std::optional<Map> want;  // nullopt: the error `error`
    std::string error;
  };
  const Case cases[] = {
      {"columns beyond the outputs are ignored", "select 1, 2, 3", {}, {"A", "B"}, {}, Map{{"A", "1"}, {"B", "2"}}, ""},
      {"fewer columns than outputs", "select 1", {}, {"A", "B"}, {}, std::nullopt,
       "Query returned 1 arguments, while expecting 2"},
      {"no result set", "insert into t (v) values ('x')", {}, {"A"}, {}, std::nullopt,
       "Query returned 0 arguments, while expecting 1"},
      {"the last row wins", "select * from (values (1, 'a'), (2, 'b')) v (n, s) order by n", {}, {"A", "B"}, {},
       Map{{"A", "2"}, {"B", "b"}}, ""},
      {"no row", "select 1, 2 where false", {}, {"A", "B"}, {}, Map{}, ""},
      {"no outputs", "select 1", {}, {}, {}, Map{}, ""},
      {"text forms", "select null::text, 1.5::numeric, true, date '2024-03-05'", {}, {"A", "B", "C", "D"}, {},
       Map{{"A", ""}, {"B", "1.50"}, {"C", "true"}, {"D", "05.03.2024"}}, ""},
      {"empty and missing inputs are NULL", "select coalesce($1, 'null'), coalesce($2, 'null'), $3::text",
       {"P1_E", "P1_M", "P1_V"}, {"A", "B", "C"}, {{"P1_E", ""}, {"P1_V", "v"}},
       Map{{"A", "null"}, {"B", "null"}, {"C", "v"}}, ""},
  };
  // The row inserted by the "no result set" case stays in the shared transaction; this does no
  // harm because no later case reads t.
  for (const Case& c : cases) {
    Options opt{.code = c.code, .input = c.input, .output = c.output};
    auto r = GetExecutor(*tx_, opt)->ExecuteProcess(rq_, c.values);
    if (c.want) {
      ASSERT_OK(r) << c.name;
      EXPECT_EQ(*r, *c.want) << c.name;
    } else {
      ASSERT_ERROR_TEXT(r, c.error) << c.name;
    }
  }
}

TEST_F(PgExecutorTest, ExecuteProcessWithoutOutputsRunsTheCode) {
  Options opt{.code = "insert into t (v) values ($1) returning v", .input = {"P1_V"}, .output = {}};
  auto r = GetExecutor(*tx_, opt)->ExecuteProcess(rq_, {{"P1_V", "kept"}});
  ASSERT_OK(r);
  EXPECT_TRUE(r->empty());
  // The change is the request's, inside its transaction.
  auto rows = tx_->Query(ctx_, "select string_agg(v, ',') from t", {});
  ASSERT_OK(rows);
  // The single "kept" also shows that the code ran once; a second run would give "kept,kept".
  EXPECT_EQ(rows->rows.at(0).at(0), "kept");
  // Still empty here while `tx_` sees the row: the executor has not committed.
  EXPECT_EQ(Committed(Ds1()), "");
}

TEST_F(PgExecutorTest, CancelledRequestStopsTheCode) {
  // A derived context is cancelled, so the fixture's own `ctx_` is left alone and the cancellation
  // reaches the executor through the local `rq`.
  common::Context cancelled = ctx_.WithCancel();
  cancelled.Cancel();
  RequestScope rq{cancelled};
  Options opt{.code = "true", .input = {}, .output = {}};
  auto r = GetExecutor(*tx_, opt)->ExecuteBool(rq, {});
  ASSERT_FALSE(r);
  // The code "true" would succeed by itself, so the error can only come from the context.
  EXPECT_TRUE(r.error().Is(common::Context::Canceled())) << r.error().text();
}

}  // namespace
}  // namespace muro::exec
