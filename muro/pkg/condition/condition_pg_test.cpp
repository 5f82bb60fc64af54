/*
 * Runs the database-backed condition types against a real PostgreSQL database. SetUp adds rows and
 * functions over a connection of its own, then begins the transaction that a test's conditions
 * share. The tests check answers, error texts and error details, and that a failed condition
 * leaves the transaction fit for more statements and a commit. They call the database function
 * fail to raise an error with a chosen text.
 */
#include "muro/pkg/condition/condition.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/datasource/datasource.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/test_fixture.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::condition {
namespace {

// Conditions in one transaction on a data-source database with the rows a
// and b in t and a few developers' functions.
class PgConditionTest : public ds::dstest::DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so without this
    // check the lines below would still run.
    if (IsSkipped() || HasFatalFailure()) return;
    auto c = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(c, nullptr);
    // is_boss is a plain SQL comparison, so a NULL name gives NULL and not false; the
    // FUNC_BLOCK_BOOL NULL case relies on this. count_of gives 1 for 'a' or 'b', as each is
    // inserted once.
    auto r = c->ExecScript(R"(
        insert into t (v) values ('a'), ('b');
        create function is_boss(name text) returns boolean language sql as $$ select name = 'boss' $$;
        create function count_of(val text) returns bigint language sql as
          $$ select count(*) from t where v = val $$;)");
    ASSERT_TRUE(r.ok()) << r.error();
    tx_ = BeginTx(Ds1());
    ASSERT_NE(tx_, nullptr);
    rq_.ctx = ctx_;
  }
  void TearDown() override {
    // The transaction must end before the base class takes down the fixture it was begun from.
    tx_.reset();
    DsTest::TearDown();
  }

  std::unique_ptr<ds::Tx> tx_;
  RequestScope rq_;
};

TEST_F(PgConditionTest, DatabaseTypes) {
  struct Case {
    const char* name;
    std::string type;
    std::optional<std::string> first;
    std::vector<std::string> input;
    Values values;
    std::optional<bool> want;  // nullopt: an error whose text holds `error`
    std::string error;
  };
  // The types treat NULL differently. With P1_V missing, `$1 = 'x'` is NULL and SQL_EXPRESSION
  // answers false; with APP_USER missing, is_boss($1) is NULL too, but FUNC_BLOCK_BOOL returns an
  // error.
  const Case cases[] = {
      {"EXISTS found", "EXISTS", "select 1 from t where v = $1", {"P1_V"}, {{"P1_V", "a"}}, true, ""},
      {"EXISTS not found", "EXISTS", "select 1 from t where v = $1", {"P1_V"}, {{"P1_V", "c"}}, false, ""},
      // An empty item binds NULL, which no row equals.
      {"EXISTS empty item", "EXISTS", "select 1 from t where v = $1", {"P1_V"}, {{"P1_V", ""}}, false, ""},
      {"NOT_EXISTS found", "NOT_EXISTS", "select 1 from t where v = $1", {"P1_V"}, {{"P1_V", "a"}}, false, ""},
      {"NOT_EXISTS empty item", "NOT_EXISTS", "select 1 from t where v = $1", {"P1_V"}, {}, true, ""},
      {"NOT_EXISTS raises", "NOT_EXISTS", "select 1 where fail('no table') is null", {}, {}, std::nullopt, "no table"},
      {"SQL_EXPRESSION true", "SQL_EXPRESSION", "count_of($1) = 1 and $2 = 'y'", {"P1_V", "P1_Y"},
       {{"P1_V", "b"}, {"P1_Y", "y"}}, true, ""},
      {"SQL_EXPRESSION false", "SQL_EXPRESSION", "count_of($1) > 1", {"P1_V"}, {{"P1_V", "b"}}, false, ""},
      {"SQL_EXPRESSION NULL is false", "SQL_EXPRESSION", "$1 = 'x'", {"P1_V"}, {}, false, ""},
      {"SQL_EXPRESSION raises", "SQL_EXPRESSION", "fail('bad') is null", {}, {}, std::nullopt, "bad"},
      {"FUNC_BLOCK_BOOL true", "FUNC_BLOCK_BOOL", "is_boss($1)", {"APP_USER"}, {{"APP_USER", "boss"}}, true, ""},
      {"FUNC_BLOCK_BOOL false", "FUNC_BLOCK_BOOL", "is_boss($1)", {"APP_USER"}, {{"APP_USER", "ivan"}}, false, ""},
      // The function's NULL answer cannot be read as a truth value.
      {"FUNC_BLOCK_BOOL NULL", "FUNC_BLOCK_BOOL", "is_boss($1)", {"APP_USER"}, {}, std::nullopt,
       "converting NULL to bool is unsupported"},
      {"FUNC_BLOCK_BOOL raises", "FUNC_BLOCK_BOOL", "fail('denied') is null", {}, {}, std::nullopt, "denied"},
      {"PLSQL_EXPRESSION is no SQL", "PLSQL_EXPRESSION", "true", {}, {}, std::nullopt, "syntax error"},
      {"EXISTS with bad SQL", "EXISTS", "selec 1", {}, {}, std::nullopt, "syntax error"},
  };
  // Every case runs in the same transaction: a failed one must not spoil
  // the ones after it.
  for (const Case& c : cases) {
    const Condition cond{.type = c.type, .first = c.first, .first_input = c.input, .second = {},
                         .second_input = {}};
    auto r = cond.Check(rq_, c.values, *tx_);
    // Asks whether an answer is expected at all, not whether it is true: a case that wants false
    // takes this branch too.
    if (c.want) {
      ASSERT_OK(r) << c.name;
      EXPECT_EQ(*r, *c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // A part of the text is enough, so a case names only the words that matter, such as "syntax
      // error".
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.name << ": " << r.error().text();
    }
  }
}

// An error raised inside a database function must arrive with its PostgreSQL fields, not just as
// text. P0001 is the SQLSTATE of a PL/pgSQL RAISE that names no other.
TEST_F(PgConditionTest, RaisedErrorKeepsItsDetails) {
  const Condition cond{.type = "EXISTS", .first = "select 1 where fail('no rights') is null", .first_input = {},
                       .second = {}, .second_input = {}};
  auto r = cond.Check(rq_, {}, *tx_);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().pg(), nullptr) << r.error().text();
  EXPECT_EQ(r.error().pg()->message, "no rights");
  EXPECT_EQ(r.error().pg()->sqlstate, "P0001");
}

// A failing condition undoes only itself: the request's earlier work stays,
// and the request goes on in the same transaction.
TEST_F(PgConditionTest, FailureLeavesTheTransactionUsable) {
  // Work that a rollback of the whole transaction would lose, but a rollback to the condition's
  // savepoint keeps.
  ASSERT_OK(tx_->Query(ctx_, "insert into t (v) values ('before')", {}));
  const Condition failing{.type = "SQL_EXPRESSION", .first = "1/0 = 1", .first_input = {}, .second = {},
                          .second_input = {}};
  auto r = failing.Check(rq_, {}, *tx_);
  ASSERT_FALSE(r);
  // 22012 is division_by_zero. The test of pg() makes an error without PostgreSQL details fail the
  // comparison instead of dereferencing null.
  EXPECT_EQ(r.error().pg() ? r.error().pg()->sqlstate : "", "22012") << r.error().text();

  // After an error PostgreSQL refuses ordinary statements until a rollback, so this insert
  // succeeds only if the condition has rolled back to its savepoint.
  ASSERT_OK(tx_->Query(ctx_, "insert into t (v) values ('after')", {}));
  const Condition passing{.type = "EXISTS", .first = "select 1 from t where v = 'before'", .first_input = {},
                          .second = {}, .second_input = {}};
  auto ok = passing.Check(rq_, {}, *tx_);
  ASSERT_OK(ok);
  EXPECT_TRUE(*ok);
  session::Session session;
  ASSERT_OK(tx_->Commit(ctx_, session));
  // a and b come from SetUp; before and after show that the work on both sides of the failure was
  // committed.
  EXPECT_EQ(Committed(Ds1()), "a,after,b,before");
}

}  // namespace
}  // namespace muro::condition
