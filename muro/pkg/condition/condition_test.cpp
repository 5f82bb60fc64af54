/*
 * Checks how Check decides each kind of condition and which statements it sends, over a fake that
 * records calls and returns prepared answers. One group of cases needs only the request's values
 * and must leave the fake untouched. The others pin the exact SQL, binds and savepoint statements
 * for Oracle and PostgreSQL, and the way errors come back. A test picks the dialect with Open,
 * sets the fake's callbacks, runs Check, and then reads the recorded calls.
 */
#include "muro/pkg/condition/condition.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/datasource/recording_fake.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/registry.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"

namespace muro::condition {
namespace {

using common::datasource::Bind;
using common::datasource::Call;
using common::datasource::RecordingTx;
using common::datasource::Rows;
using common::datasource::Text;
using Opt = std::optional<std::string>;

// Has to agree with the text that condition.h promises for a null SQL text.
constexpr const char* kNoExpression = "Отсутствует выражение для условия";

// A data-source transaction of the given type over a recording fake.
class ConditionTest : public ::testing::Test {
 protected:
  // Starts over with a new fake: recorded calls and callbacks of the earlier one are gone, so a
  // test sets its answers after Open, not before.
  void Open(const std::string& type) {
    auto source = std::make_shared<ds::DataSource>();
    source->db_type = type;
    auto fake = std::make_unique<RecordingTx>();
    // Taken before the move below, which leaves `fake` null. It stays valid only as long as tx_
    // keeps this transaction.
    fake_ = fake.get();
    tx_ = std::make_unique<ds::Tx>(std::move(fake), source);
  }
  // PostgreSQL is the default; the tests for Oracle call Open again.
  void SetUp() override { Open("postgresql"); }

  // Lets every query of the fake return one row with one value.
  void AnswerQueries(Text value, const std::string& type_name) {
    // Captures copies, because the callback runs after this function has returned and its
    // parameters are gone.
    fake_->on_query = [value, type_name](const Call&) -> common::Result<Rows> {
      // The column names, the column types, then the rows.
      return Rows{{"c"}, {type_name}, {{value}}};
    };
  }

  RequestScope rq_;
  RecordingTx* fake_ = nullptr;  // owned by tx_
  std::unique_ptr<ds::Tx> tx_;
};

// The types decided on the values alone.
TEST_F(ConditionTest, ValueTypes) {
  struct Case {
    const char* name;
    // std::nullopt stands for a NULL column and "" for an empty one; several cases check that the
    // two give the same answer.
    Opt type, first, second;
    // No entry and an empty entry are different inputs. The REQUEST codes tell them apart: without
    // REQUEST even REQUEST_NOT_EQUALS and REQUEST_NOT_IN are false, while an empty REQUEST equals
    // a null `first`. The item codes read a missing item as an empty one, so ITEM_IS_NULL is true
    // for both.
    Values values;
    // Number codes look at the text, not its numeric value: "0" is zero but "0.0" is not.
    // ITEM_IS_NUMERIC takes digits with commas, points and blanks ("1,234.50", "12 345") but no
    // sign, exponent or line feed. An empty item is true for ITEM_IS_NUMERIC and for
    // ITEM_IS_NOT_NUMERIC alike, so the two are not opposites.
    bool want;
  };
  // The two list forms match differently. REQUEST_IN looks for the request anywhere in the text,
  // so "AVE" and the empty request are both found in "SAVE,DELETE". ITEM_IN_LIST compares whole
  // pieces between colons, so "A" is not in "AB:C"; an empty item, however, is true for
  // ITEM_IN_LIST and ITEM_NOT_IN_LIST alike.
  const Case cases[] = {
      {"null type", std::nullopt, std::nullopt, std::nullopt, {}, true},
      {"empty type", "", std::nullopt, std::nullopt, {}, true},
      {"unknown type", "SOMETHING_ELSE", std::nullopt, std::nullopt, {}, true},
      {"codes are exact: never", "never", std::nullopt, std::nullopt, {}, true},
      {"NEVER", "NEVER", std::nullopt, std::nullopt, {}, false},
      {"ALWAYS", "ALWAYS", std::nullopt, std::nullopt, {}, true},

      {"REQUEST_EQUALS same", "REQUEST_EQUALS", "SAVE", std::nullopt, {{"REQUEST", "SAVE"}}, true},
      {"REQUEST_EQUALS is case-sensitive", "REQUEST_EQUALS", "SAVE", std::nullopt, {{"REQUEST", "save"}}, false},
      {"REQUEST_EQUALS empty to null", "REQUEST_EQUALS", std::nullopt, std::nullopt, {{"REQUEST", ""}}, true},
      {"REQUEST_EQUALS no request", "REQUEST_EQUALS", "", std::nullopt, {}, false},
      {"REQUEST_NOT_EQUALS other", "REQUEST_NOT_EQUALS", "SAVE", std::nullopt, {{"REQUEST", "DELETE"}}, true},
      {"REQUEST_NOT_EQUALS same", "REQUEST_NOT_EQUALS", "SAVE", std::nullopt, {{"REQUEST", "SAVE"}}, false},
      {"REQUEST_NOT_EQUALS no request", "REQUEST_NOT_EQUALS", "SAVE", std::nullopt, {}, false},
      {"REQUEST_IN listed", "REQUEST_IN", "SAVE,DELETE", std::nullopt, {{"REQUEST", "SAVE"}}, true},
      {"REQUEST_IN a substring", "REQUEST_IN", "SAVE,DELETE", std::nullopt, {{"REQUEST", "AVE"}}, true},
      {"REQUEST_IN empty request", "REQUEST_IN", "SAVE,DELETE", std::nullopt, {{"REQUEST", ""}}, true},
      {"REQUEST_IN not listed", "REQUEST_IN", "SAVE,DELETE", std::nullopt, {{"REQUEST", "CREATE"}}, false},
      {"REQUEST_IN no request", "REQUEST_IN", "SAVE,DELETE", std::nullopt, {}, false},
      {"REQUEST_NOT_IN not listed", "REQUEST_NOT_IN", "SAVE,DELETE", std::nullopt, {{"REQUEST", "CREATE"}}, true},
      {"REQUEST_NOT_IN listed", "REQUEST_NOT_IN", "SAVE,DELETE", std::nullopt, {{"REQUEST", "DELETE"}}, false},
      {"REQUEST_NOT_IN no request", "REQUEST_NOT_IN", "SAVE,DELETE", std::nullopt, {}, false},

      {"ITEM_EQUALS same", "ITEM_EQUALS", "P1_A", "x", {{"P1_A", "x"}}, true},
      {"ITEM_EQUALS other", "ITEM_EQUALS", "P1_A", "x", {{"P1_A", "X"}}, false},
      {"ITEM_EQUALS missing and null", "ITEM_EQUALS", "P1_A", std::nullopt, {}, true},
      {"ITEM_NOT_EQUALS other", "ITEM_NOT_EQUALS", "P1_A", "x", {{"P1_A", "y"}}, true},
      {"ITEM_NOT_EQUALS same", "ITEM_NOT_EQUALS", "P1_A", "x", {{"P1_A", "x"}}, false},

      {"ITEM_IN_LIST listed", "ITEM_IN_LIST", "P1_A", "A:B:C", {{"P1_A", "B"}}, true},
      {"ITEM_IN_LIST not listed", "ITEM_IN_LIST", "P1_A", "A:B:C", {{"P1_A", "D"}}, false},
      {"ITEM_IN_LIST part of a piece", "ITEM_IN_LIST", "P1_A", "AB:C", {{"P1_A", "A"}}, false},
      {"ITEM_IN_LIST empty item", "ITEM_IN_LIST", "P1_A", "A:B:C", {{"P1_A", ""}}, true},
      {"ITEM_IN_LIST missing item", "ITEM_IN_LIST", "P1_A", "A:B:C", {}, true},
      {"ITEM_IN_LIST null list", "ITEM_IN_LIST", "P1_A", std::nullopt, {{"P1_A", "A"}}, false},
      {"ITEM_NOT_IN_LIST listed", "ITEM_NOT_IN_LIST", "P1_A", "A:B:C", {{"P1_A", "B"}}, false},
      {"ITEM_NOT_IN_LIST not listed", "ITEM_NOT_IN_LIST", "P1_A", "A:B:C", {{"P1_A", "D"}}, true},
      {"ITEM_NOT_IN_LIST empty item", "ITEM_NOT_IN_LIST", "P1_A", "A:B:C", {{"P1_A", ""}}, true},

      {"ITEM_IS_NULL empty", "ITEM_IS_NULL", "P1_A", std::nullopt, {{"P1_A", ""}}, true},
      {"ITEM_IS_NULL missing", "ITEM_IS_NULL", "P1_A", std::nullopt, {}, true},
      {"ITEM_IS_NULL set", "ITEM_IS_NULL", "P1_A", std::nullopt, {{"P1_A", " "}}, false},
      {"ITEM_IS_NOT_NULL set", "ITEM_IS_NOT_NULL", "P1_A", std::nullopt, {{"P1_A", "x"}}, true},
      {"ITEM_IS_NOT_NULL missing", "ITEM_IS_NOT_NULL", "P1_A", std::nullopt, {}, false},
      {"ITEM_IS_ZERO 0", "ITEM_IS_ZERO", "P1_A", std::nullopt, {{"P1_A", "0"}}, true},
      {"ITEM_IS_ZERO 0.0", "ITEM_IS_ZERO", "P1_A", std::nullopt, {{"P1_A", "0.0"}}, false},
      {"ITEM_IS_NOT_ZERO 1", "ITEM_IS_NOT_ZERO", "P1_A", std::nullopt, {{"P1_A", "1"}}, true},
      {"ITEM_IS_NOT_ZERO 0", "ITEM_IS_NOT_ZERO", "P1_A", std::nullopt, {{"P1_A", "0"}}, false},
      {"ITEM_IS_NOT_ZERO empty", "ITEM_IS_NOT_ZERO", "P1_A", std::nullopt, {}, true},
      {"ITEM_IS_NULL_OR_ZERO empty", "ITEM_IS_NULL_OR_ZERO", "P1_A", std::nullopt, {}, true},
      {"ITEM_IS_NULL_OR_ZERO 0", "ITEM_IS_NULL_OR_ZERO", "P1_A", std::nullopt, {{"P1_A", "0"}}, true},
      {"ITEM_IS_NULL_OR_ZERO 5", "ITEM_IS_NULL_OR_ZERO", "P1_A", std::nullopt, {{"P1_A", "5"}}, false},
      {"ITEM_NOT_NULL_OR_ZERO 5", "ITEM_NOT_NULL_OR_ZERO", "P1_A", std::nullopt, {{"P1_A", "5"}}, true},
      {"ITEM_NOT_NULL_OR_ZERO 0", "ITEM_NOT_NULL_OR_ZERO", "P1_A", std::nullopt, {{"P1_A", "0"}}, false},
      {"ITEM_NOT_NULL_OR_ZERO empty", "ITEM_NOT_NULL_OR_ZERO", "P1_A", std::nullopt, {}, false},

      {"ITEM_IS_NUMERIC separators", "ITEM_IS_NUMERIC", "P1_A", std::nullopt, {{"P1_A", "1,234.50"}}, true},
      {"ITEM_IS_NUMERIC blank", "ITEM_IS_NUMERIC", "P1_A", std::nullopt, {{"P1_A", "12 345"}}, true},
      {"ITEM_IS_NUMERIC sign", "ITEM_IS_NUMERIC", "P1_A", std::nullopt, {{"P1_A", "-5"}}, false},
      {"ITEM_IS_NUMERIC exponent", "ITEM_IS_NUMERIC", "P1_A", std::nullopt, {{"P1_A", "1e3"}}, false},
      {"ITEM_IS_NUMERIC line feed", "ITEM_IS_NUMERIC", "P1_A", std::nullopt, {{"P1_A", "12\n"}}, false},
      {"ITEM_IS_NUMERIC empty", "ITEM_IS_NUMERIC", "P1_A", std::nullopt, {}, true},
      {"ITEM_IS_NOT_NUMERIC letters", "ITEM_IS_NOT_NUMERIC", "P1_A", std::nullopt, {{"P1_A", "1e3"}}, true},
      {"ITEM_IS_NOT_NUMERIC digits", "ITEM_IS_NOT_NUMERIC", "P1_A", std::nullopt, {{"P1_A", "1.5"}}, false},
      {"ITEM_IS_NOT_NUMERIC empty", "ITEM_IS_NOT_NUMERIC", "P1_A", std::nullopt, {}, true},
      {"ITEM_IS_ALPHANUMERIC", "ITEM_IS_ALPHANUMERIC", "P1_A", std::nullopt, {{"P1_A", "abc123XYZ"}}, true},
      {"ITEM_IS_ALPHANUMERIC underscore", "ITEM_IS_ALPHANUMERIC", "P1_A", std::nullopt, {{"P1_A", "a_b"}}, false},
      {"ITEM_IS_ALPHANUMERIC non-ASCII", "ITEM_IS_ALPHANUMERIC", "P1_A", std::nullopt, {{"P1_A", "ж"}}, false},
      {"ITEM_IS_ALPHANUMERIC empty", "ITEM_IS_ALPHANUMERIC", "P1_A", std::nullopt, {}, true},

      {"USER_IS_PUBLIC anonymous", "USER_IS_PUBLIC", std::nullopt, std::nullopt, {{"APP_USER", "nobody"}}, true},
      {"USER_IS_PUBLIC logged in", "USER_IS_PUBLIC", std::nullopt, std::nullopt, {{"APP_USER", "ivan"}}, false},
      {"USER_IS_NOT_PUBLIC logged in", "USER_IS_NOT_PUBLIC", std::nullopt, std::nullopt, {{"APP_USER", "ivan"}},
       true},
      {"USER_IS_NOT_PUBLIC anonymous", "USER_IS_NOT_PUBLIC", std::nullopt, std::nullopt,
       {{"APP_USER", "nobody"}}, false},
      {"USER_IS_NOT_PUBLIC no user", "USER_IS_NOT_PUBLIC", std::nullopt, std::nullopt, {}, true},
  };
  for (const Case& c : cases) {
    const Condition cond{.type = c.type, .first = c.first, .first_input = {}, .second = c.second, .second_input = {}};
    auto r = cond.Check(rq_, c.values, *tx_);
    // An error ends the test here, since there is no answer to read; a wrong answer below is only
    // noted and the other cases still run.
    ASSERT_OK(r) << c.name;
    EXPECT_EQ(*r, c.want) << c.name;
  }
  // One fake served all the cases, so a single check at the end shows that none of them sent a
  // statement.
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(ConditionTest, NullSqlIsAnErrorWithoutTheDatabase) {
  // Both dialects are tried because they build different statements, and the missing text has to
  // be noticed before either is sent.
  for (const char* dialect : {"postgresql", "oracle"}) {
    // A new fake for each dialect, so that the check after the inner loop covers this dialect's
    // calls alone.
    Open(dialect);
    for (const char* type : {"EXISTS", "NOT_EXISTS", "SQL_EXPRESSION"}) {
      const Condition cond{.type = type, .first = std::nullopt, .first_input = {}, .second = {}, .second_input = {}};
      auto r = cond.Check(rq_, {}, *tx_);
      ASSERT_ERROR_TEXT(r, kNoExpression) << dialect << " " << type;
    }
    // Empty means that on PostgreSQL not even the savepoint was set.
    EXPECT_TRUE(fake_->calls.empty()) << dialect;
  }
}

// On Oracle the answer comes from a count over dual, and a count other than zero means true: "2"
// makes EXISTS true. NOT_EXISTS sends the same statement as EXISTS and turns the answer round, so
// "0" makes it true. SQL_EXPRESSION puts its text straight after `where`.
TEST_F(ConditionTest, OracleStatementsAndBinds) {
  struct Case {
    const char* name;
    std::string type;
    std::string first;
    Text count;  // what count(*) returns
    std::string sql;
    bool want;
  };
  const Case cases[] = {
      {"EXISTS found", "EXISTS", "select 1 from emp where id = :P1_ID and boss = :p1_id", "2",
       "SELECT count(*) from dual where EXISTS(select 1 from emp where id = :P1_ID and boss = :p1_id)", true},
      {"EXISTS none", "EXISTS", "select 1 from emp where id = :P1_ID and boss = :p1_id", "0",
       "SELECT count(*) from dual where EXISTS(select 1 from emp where id = :P1_ID and boss = :p1_id)", false},
      {"NOT_EXISTS none", "NOT_EXISTS", "select 1 from emp where id = :P1_ID and boss = :p1_id", "0",
       "SELECT count(*) from dual where EXISTS(select 1 from emp where id = :P1_ID and boss = :p1_id)", true},
      {"SQL_EXPRESSION met", "SQL_EXPRESSION", ":P1_ID = 7 or :p1_id is null", "1",
       "SELECT count(*) from dual where :P1_ID = 7 or :p1_id is null", true},
      {"SQL_EXPRESSION not met", "SQL_EXPRESSION", ":P1_ID = 7 or :p1_id is null", "0",
       "SELECT count(*) from dual where :P1_ID = 7 or :p1_id is null", false},
  };
  Open("oracle");
  for (const Case& c : cases) {
    // The fake is shared by the cases, so its record is emptied to let the checks below count one
    // case's calls.
    fake_->calls.clear();
    AnswerQueries(c.count, "NUMBER");
    // IGNORED also has a value, "i", yet must not turn up among the binds: Oracle takes its names
    // from the SQL text, not from `first_input`.
    const Condition cond{.type = c.type, .first = c.first, .first_input = {"IGNORED"}, .second = {},
                         .second_input = {}};
    auto r = cond.Check(rq_, {{"P1_ID", "7"}, {"IGNORED", "i"}}, *tx_);
    ASSERT_OK(r) << c.name;
    EXPECT_EQ(*r, c.want) << c.name;
    // A single call: unlike PostgreSQL, Oracle gets no savepoint statements around the query.
    ASSERT_EQ(fake_->calls.size(), 1u) << c.name;
    EXPECT_EQ(fake_->calls[0].kind, Call::Kind::kQuery) << c.name;
    EXPECT_EQ(fake_->calls[0].sql, c.sql) << c.name;
    const std::vector<Bind>& binds = fake_->calls[0].binds;
    // Names that differ in case are separate binds. The values hold P1_ID but not p1_id, so the
    // first binds "7" and the second the empty text.
    ASSERT_EQ(binds.size(), 2u) << c.name;
    EXPECT_EQ(binds[0].name, "P1_ID") << c.name;
    EXPECT_EQ(binds[0].value, "7") << c.name;
    EXPECT_EQ(binds[1].name, "p1_id") << c.name;
    EXPECT_EQ(binds[1].value, "") << c.name;
  }
}

// FUNC_BLOCK_BOOL brings a whole function body, PLSQL_EXPRESSION only an expression, which gets
// `return` before it and a semicolon after it. `:P1_A = 'x'` thus becomes `return :P1_A = 'x';`,
// and one expected text serves both cases.
TEST_F(ConditionTest, OracleCodeRunsInTheBooleanBlock) {
  struct Case {
    const char* name;
    std::string type;
    std::string first;
  };
  // Both put the same function body into the block.
  const Case cases[] = {
      {"FUNC_BLOCK_BOOL", "FUNC_BLOCK_BOOL", "return :P1_A = 'x';"},
      {"PLSQL_EXPRESSION", "PLSQL_EXPRESSION", ":P1_A = 'x'"},
  };
  Open("oracle");
  fake_->on_exec = [](const Call&, std::span<Bind> binds) -> common::Result<int64_t> {
    // The last bind carries the block's answer out, and "1" there is read as true.
    binds.back().value = "1";
    return 0;
  };
  for (const Case& c : cases) {
    fake_->calls.clear();
    const Condition cond{.type = c.type, .first = c.first, .first_input = {}, .second = {}, .second_input = {}};
    auto r = cond.Check(rq_, {{"P1_A", "x"}}, *tx_);
    ASSERT_OK(r) << c.name;
    EXPECT_TRUE(*r) << c.name;
    ASSERT_EQ(fake_->calls.size(), 1u) << c.name;
    // Only a part of the block is compared, but with its exact blanks, tabs and line feeds, so a
    // change of layout there fails this test.
    EXPECT_NE(fake_->calls[0].sql.find("zcheck return BOOLEAN \n\t\t\tis \n\t\tbegin \n\t\t\treturn :P1_A = 'x'; \n"),
              std::string::npos)
        << c.name << ": " << fake_->calls[0].sql;
    // The input found in the code comes first and the output bind last, which is the place the
    // callback above writes to.
    ASSERT_EQ(fake_->calls[0].binds.size(), 2u) << c.name;
    EXPECT_EQ(fake_->calls[0].binds[0].name, "P1_A") << c.name;
    EXPECT_EQ(fake_->calls[0].binds[0].value, "x") << c.name;
    EXPECT_EQ(fake_->calls[0].binds[1].name, "dorv_result") << c.name;
  }
}

// PostgreSQL statements of a condition run in a savepoint that a failure
// rolls back to, so the request's transaction stays usable.
TEST_F(ConditionTest, PostgresStatementsRunInASavepoint) {
  struct Case {
    const char* name;
    std::string type;
    bool fails;
    std::string sql;
  };
  // Each type wraps the same text in its own way. SQL_EXPRESSION turns NULL into FALSE with
  // COALESCE, while FUNC_BLOCK_BOOL leaves it NULL. PLSQL_EXPRESSION still gets its `return` and
  // semicolon, which the fake accepts because it parses nothing; a real PostgreSQL server answers
  // with a syntax error.
  const Case cases[] = {
      {"EXISTS", "EXISTS", false, "SELECT EXISTS(select 1)"},
      {"EXISTS failing", "EXISTS", true, "SELECT EXISTS(select 1)"},
      {"SQL_EXPRESSION", "SQL_EXPRESSION", false, "SELECT COALESCE((select 1),FALSE)"},
      {"FUNC_BLOCK_BOOL failing", "FUNC_BLOCK_BOOL", true, "SELECT (select 1)"},
      {"PLSQL_EXPRESSION", "PLSQL_EXPRESSION", false, "SELECT (return select 1;)"},
  };
  const common::Error boom = common::Error::New("boom");
  for (const Case& c : cases) {
    fake_->calls.clear();
    // Set again for each case, because it refers to that round's `c`. "t" is PostgreSQL's text
    // form of true.
    fake_->on_query = [&](const Call&) -> common::Result<Rows> {
      if (c.fails) return common::Err(boom);
      return Rows{{"c"}, {"BOOL"}, {{"t"}}};
    };
    const Condition cond{.type = c.type, .first = "select 1", .first_input = {}, .second = {}, .second_input = {}};
    auto r = cond.Check(rq_, {}, *tx_);
    EXPECT_EQ(r.has_value(), !c.fails) << c.name;
    if (!r) {
      // The rollback and release that follow the failure must not replace the statement's own
      // error.
      EXPECT_TRUE(r.error().Is(boom)) << c.name;
    }
    std::vector<std::string> statements;
    for (const Call& call : fake_->calls) statements.push_back(call.sql);
    // The rollback has to come before the release, because PostgreSQL refuses a release while the
    // transaction is in its failed state. Rolling back to a savepoint does not remove it, so the
    // release is still needed after a failure.
    const std::vector<std::string> want =
        c.fails ? std::vector<std::string>{"savepoint muro_condition", c.sql, "rollback to savepoint muro_condition",
                                           "release savepoint muro_condition"}
                : std::vector<std::string>{"savepoint muro_condition", c.sql, "release savepoint muro_condition"};
    // Comparing whole lists checks the order too, and that nothing else was sent.
    EXPECT_EQ(statements, want) << c.name;
  }
}

// NOT_EXISTS reverses the answer of the EXISTS query; a failed query has no answer to reverse and
// must not come out as true.
TEST_F(ConditionTest, NotExistsPassesTheErrorOn) {
  const common::Error boom = common::Error::New("boom");
  fake_->on_query = [&](const Call&) -> common::Result<Rows> { return common::Err(boom); };
  const Condition cond{.type = "NOT_EXISTS", .first = "select 1", .first_input = {}, .second = {},
                       .second_input = {}};
  auto r = cond.Check(rq_, {}, *tx_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(boom));
}

}  // namespace
}  // namespace muro::condition
