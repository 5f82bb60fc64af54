/*
 * Tests the validator without a database: a recording fake stands behind the data-source
 * transaction, keeps the statements sent to it and answers with what a test sets up. The tests
 * build a rule, run Validate on a small map of values and compare the verdict, the message and,
 * where SQL is involved, the recorded calls. The fixture starts each test on PostgreSQL; a test
 * that needs another dialect calls Open again, which replaces both the transaction and the fake.
 */
#include "muro/pkg/validator/validator.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/datasource/recording_fake.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/registry.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"

namespace muro::validator {
namespace {

using common::datasource::Bind;
using common::datasource::Call;
using common::datasource::RecordingTx;
using common::datasource::Rows;
using common::datasource::Text;
using Opt = std::optional<std::string>;

// The error text expected for a null SQL text, the same for both dialects.
constexpr const char* kNoExpression = "Отсутствует выражение для условия";

// The message comes before the input list, unlike the field order of Validator, so that the list
// can be left out.
Validator Rule(Opt type, Opt first, Opt second, Opt message, std::vector<std::string> input = {}) {
  return Validator{.type = std::move(type),
                   .first = std::move(first),
                   .first_input = std::move(input),
                   .second = std::move(second),
                   .second_input = {},
                   .error_message = std::move(message)};
}

// A data-source transaction of the given type over a recording fake.
class ValidatorTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before the fake moves into the transaction. A second call destroys
  // the earlier fake, so handlers and recorded calls from before it are gone.
  void Open(const std::string& type) {
    auto source = std::make_shared<ds::DataSource>();
    source->db_type = type;
    auto fake = std::make_unique<RecordingTx>();
    fake_ = fake.get();
    tx_ = std::make_unique<ds::Tx>(std::move(fake), source);
  }
  void SetUp() override { Open("postgresql"); }

  RequestScope rq_;
  RecordingTx* fake_ = nullptr;  // owned by tx_
  std::unique_ptr<ds::Tx> tx_;
};

// The codes decided on the values alone: those shared with conditions, the
// regular expression, and the codes a validator does not know.
TEST_F(ValidatorTest, ValueTypes) {
  struct Case {
    const char* name;
    Opt type, first, second;
    Values values;
    bool want;
  };
  // A missing item reads as empty text, so "^[0-9]*$" accepts it and "[0-9]+" does not. The
  // lower-case code in the last row is unknown and therefore passes, although "abc" holds no
  // digit.
  const Case cases[] = {
      {"null type", std::nullopt, std::nullopt, std::nullopt, {}, true},
      {"unknown type", "SOMETHING_ELSE", std::nullopt, std::nullopt, {}, true},
      // Condition codes that are no validator codes pass.
      {"NEVER", "NEVER", std::nullopt, std::nullopt, {}, true},
      {"USER_IS_PUBLIC logged in", "USER_IS_PUBLIC", std::nullopt, std::nullopt, {{"APP_USER", "ivan"}}, true},
      {"USER_IS_NOT_PUBLIC anonymous",
       "USER_IS_NOT_PUBLIC",
       std::nullopt,
       std::nullopt,
       {{"APP_USER", "nobody"}},
       true},

      {"ITEM_IS_NOT_NULL empty", "ITEM_IS_NOT_NULL", "P1_A", std::nullopt, {{"P1_A", ""}}, false},
      {"ITEM_IS_NOT_NULL set", "ITEM_IS_NOT_NULL", "P1_A", std::nullopt, {{"P1_A", "x"}}, true},
      {"ITEM_IS_NUMERIC empty", "ITEM_IS_NUMERIC", "P1_A", std::nullopt, {}, true},
      {"ITEM_IS_NUMERIC letters", "ITEM_IS_NUMERIC", "P1_A", std::nullopt, {{"P1_A", "12a"}}, false},
      {"ITEM_IS_NOT_NUMERIC empty", "ITEM_IS_NOT_NUMERIC", "P1_A", std::nullopt, {}, true},
      {"ITEM_NOT_IN_LIST listed", "ITEM_NOT_IN_LIST", "P1_A", "A:B:C", {{"P1_A", "B"}}, false},
      {"REQUEST_EQUALS no request", "REQUEST_EQUALS", "SAVE", std::nullopt, {}, false},
      {"REQUEST_IN listed", "REQUEST_IN", "SAVE,DELETE", std::nullopt, {{"REQUEST", "DELETE"}}, true},

      {"REGULAR_EXPRESSION matches somewhere", "REGULAR_EXPRESSION", "P1_A", "[0-9]+", {{"P1_A", "a1b"}}, true},
      {"REGULAR_EXPRESSION no match", "REGULAR_EXPRESSION", "P1_A", "[0-9]+", {{"P1_A", "abc"}}, false},
      {"REGULAR_EXPRESSION anchored", "REGULAR_EXPRESSION", "P1_A", "^[0-9]+$", {{"P1_A", "a1b"}}, false},
      {"REGULAR_EXPRESSION empty value", "REGULAR_EXPRESSION", "P1_A", "^[0-9]+$", {{"P1_A", ""}}, false},
      {"REGULAR_EXPRESSION missing item", "REGULAR_EXPRESSION", "P1_A", "[0-9]+", {}, false},
      {"REGULAR_EXPRESSION optional on empty", "REGULAR_EXPRESSION", "P1_A", "^[0-9]*$", {}, true},
      {"codes are exact", "regular_expression", "P1_A", "[0-9]+", {{"P1_A", "abc"}}, true},
  };
  for (const Case& c : cases) {
    const Validator v = Rule(c.type, c.first, c.second, "bad");
    auto r = v.Validate(rq_, c.values, *tx_);
    ASSERT_OK(r) << c.name;
    EXPECT_EQ(r->passed, c.want) << c.name;
    // The message is filled in for passing rules too, so callers have to look at `passed` and not
    // at whether the text is empty.
    EXPECT_EQ(r->message, "bad") << c.name;
  }
  // Savepoint statements would be recorded as well, so an empty list shows that these codes do not
  // touch the transaction at all.
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(ValidatorTest, RegularExpressionThatDoesNotCompileIsAnError) {
  // The bracket is left open on purpose. The value "1" rules out an empty item as the cause, and
  // the result must be an error and not a failed rule.
  const Validator v = Rule("REGULAR_EXPRESSION", "P1_A", "[0-9", "bad");
  auto r = v.Validate(rq_, {{"P1_A", "1"}}, *tx_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("missing ]"), std::string::npos) << r.error().text();
}

// Marks in the message are replaced whether or not the values pass.
TEST_F(ValidatorTest, MessageMarks) {
  // The two names sit on either side of the pattern's limit of fifty characters. Both have a value
  // in their case, so only the length decides whether the mark is replaced.
  const std::string fifty(50, 'A');
  const std::string fifty_one(51, 'A');
  struct Case {
    const char* name;
    Opt message;
    Values values;
    std::string want;
  };
  // In "##A##" the first "#" cannot open a mark, since a name needs at least one character; the
  // match starts at offset 1 and the outer hashes stay, giving "#1#". In "#A##B#" each mark has
  // its own pair of hashes, so the search resumes at offset 3 and finds the second one.
  const Case cases[] = {
      {"known and unknown mark",
       "Value #P1_A# is not allowed for #P1_X#",
       {{"P1_A", "5"}},
       "Value 5 is not allowed for #P1_X#"},
      {"null message", std::nullopt, {{"P1_A", "5"}}, ""},
      {"names are exact", "#p1_a#", {{"P1_A", "5"}}, "#p1_a#"},
      {"fifty characters", "#" + fifty + "#", {{fifty, "x"}}, "x"},
      {"fifty-one characters", "#" + fifty_one + "#", {{fifty_one, "x"}}, "#" + fifty_one + "#"},
      {"blank in a name", "#P1 A#", {{"P1 A", "x"}}, "#P1 A#"},
      {"dot in a name", "#P1.A#", {{"P1.A", "x"}}, "#P1.A#"},
      {"hyphen and digits", "#P-1_a9#", {{"P-1_a9", "x"}}, "x"},
      {"empty value", "[#P1_A#]", {{"P1_A", ""}}, "[]"},
      {"adjacent marks", "#A##B#", {{"A", "1"}, {"B", "2"}}, "12"},
      {"hashes around a mark", "##A##", {{"A", "1"}}, "#1#"},
      // A replaced value is not scanned again.
      {"value holding a mark", "#A#", {{"A", "#B#"}, {"B", "x"}}, "#B#"},
      {"unknown mark does not swallow the next", "#X#A#", {{"A", "1"}}, "#X#A#"},
  };
  for (const Case& c : cases) {
    for (bool passing : {true, false}) {
      // The verdict is steered by the type alone: a null type passes, and ITEM_IS_NULL fails
      // because the item is given a value below.
      const Validator v = Rule(passing ? Opt() : Opt("ITEM_IS_NULL"), "P1_NEVER_EMPTY", {}, c.message);
      Values values = c.values;
      values["P1_NEVER_EMPTY"] = "set";
      auto r = v.Validate(rq_, values, *tx_);
      ASSERT_OK(r) << c.name;
      EXPECT_EQ(r->passed, passing) << c.name;
      EXPECT_EQ(r->message, c.want) << c.name << (passing ? " (passing)" : " (failing)");
    }
  }
}

TEST_F(ValidatorTest, NullSqlIsAnErrorWithoutTheDatabase) {
  for (const char* dialect : {"postgresql", "oracle"}) {
    // Gives each dialect a fresh fake, so the check after the inner loop sees only that dialect's
    // calls.
    Open(dialect);
    for (const char* type : {"EXISTS", "NOT_EXISTS", "SQL_EXPRESSION"}) {
      const Validator v = Rule(type, std::nullopt, {}, "bad");
      auto r = v.Validate(rq_, {}, *tx_);
      ASSERT_ERROR_TEXT(r, kNoExpression) << dialect << " " << type;
    }
    // Even on PostgreSQL no savepoint is opened: the null text is refused before anything is sent.
    EXPECT_TRUE(fake_->calls.empty()) << dialect;
  }
}

// Oracle: the statements around the developer's SQL and code, the binds by
// name (the input list is not used), and how the answers are read.
TEST_F(ValidatorTest, OracleStatementsAndBinds) {
  struct Case {
    const char* name;
    std::string type;
    std::string first;
    Text answer;  // count(*) of a query, or what the block writes into :dorv_result
    std::string sql;
    bool want_passed;
    std::string want_message;
  };
  // `:P1_ID` and `:p1_id` differ only in case and are expected as two binds; the second has no
  // value and is sent as empty text. The mark inside the function body reaches the database as
  // written and is replaced only in the returned text, so "No boss for #P1_ID#" becomes "No boss
  // for 7".
  const Case cases[] = {
      {"EXISTS found", "EXISTS", "select 1 from emp where id = :P1_ID and boss = :p1_id", "2",
       "SELECT count(*) from dual where EXISTS(select 1 from emp where id = :P1_ID and boss = :p1_id)", true,
       "Employee 7 is unknown"},
      {"NOT_EXISTS found", "NOT_EXISTS", "select 1 from emp where id = :P1_ID and boss = :p1_id", "1",
       "SELECT count(*) from dual where EXISTS(select 1 from emp where id = :P1_ID and boss = :p1_id)", false,
       "Employee 7 is unknown"},
      {"SQL_EXPRESSION not met", "SQL_EXPRESSION", ":P1_ID = 7 or :p1_id is null", "0",
       "SELECT count(*) from dual where :P1_ID = 7 or :p1_id is null", false, "Employee 7 is unknown"},
      {"FUNC_BODY_RETURNING_ERR_TEXT with a text", "FUNC_BODY_RETURNING_ERR_TEXT",
       "if :P1_ID = 7 and :p1_id is null then return 'No boss for #P1_ID#'; end if;", "No boss for #P1_ID#",
       "declare function zcheck return varchar2 is begin if :P1_ID = 7 and :p1_id is null then return 'No boss "
       "for #P1_ID#'; end if; return null; end;  begin :dorv_result := zcheck; end;",
       false, "No boss for 7"},
      {"FUNC_BODY_RETURNING_ERR_TEXT NULL", "FUNC_BODY_RETURNING_ERR_TEXT",
       "if :P1_ID = 7 and :p1_id is null then return 'No boss'; end if;", std::nullopt,
       "declare function zcheck return varchar2 is begin if :P1_ID = 7 and :p1_id is null then return 'No boss'; "
       "end if; return null; end;  begin :dorv_result := zcheck; end;",
       true, ""},
  };
  Open("oracle");
  for (const Case& c : cases) {
    // One fake serves all cases, so the calls of the previous case have to go before the count
    // below can be exactly one.
    fake_->calls.clear();
    // Both handlers are set for each case and the type picks the one that runs: counting
    // statements arrive as a query, the function block as an exec.
    fake_->on_query = [&](const Call&) -> common::Result<Rows> { return Rows{{"c"}, {"NUMBER"}, {{c.answer}}}; };
    fake_->on_exec = [&](const Call&, std::span<Bind> binds) -> common::Result<int64_t> {
      // Plays the part of the block writing :dorv_result. It relies on the output bind being the
      // last one, as the validator does when it reads the answer.
      binds.back().value = c.answer;
      return 0;
    };
    // IGNORED has a value below, so if the input list were used, an extra bind would show up in
    // the counts.
    const Validator v = Rule(c.type, c.first, {}, "Employee #P1_ID# is unknown", {"IGNORED"});
    auto r = v.Validate(rq_, {{"P1_ID", "7"}, {"IGNORED", "i"}}, *tx_);
    ASSERT_OK(r) << c.name;
    EXPECT_EQ(r->passed, c.want_passed) << c.name;
    EXPECT_EQ(r->message, c.want_message) << c.name;
    // A single call also shows that Oracle gets no savepoint around the statement.
    ASSERT_EQ(fake_->calls.size(), 1u) << c.name;
    EXPECT_EQ(fake_->calls[0].sql, c.sql) << c.name;
    const std::vector<Bind>& binds = fake_->calls[0].binds;
    // Has to stop the test on failure, because the lines below index the first two binds.
    ASSERT_GE(binds.size(), 2u) << c.name;
    EXPECT_EQ(binds[0].name, "P1_ID") << c.name;
    EXPECT_EQ(binds[0].value, "7") << c.name;
    EXPECT_EQ(binds[1].name, "p1_id") << c.name;
    EXPECT_EQ(binds[1].value, "") << c.name;
    if (c.type == "FUNC_BODY_RETURNING_ERR_TEXT") {
      // The output bind follows the two named ones, hence index 2.
      ASSERT_EQ(binds.size(), 3u) << c.name;
      EXPECT_EQ(binds[2].name, "dorv_result") << c.name;
      EXPECT_EQ(binds[2].dir, Bind::Dir::kOut) << c.name;
      EXPECT_EQ(binds[2].kind, Bind::Kind::kText) << c.name;
      EXPECT_EQ(binds[2].max_size, 32767u) << c.name;
    } else {
      EXPECT_EQ(binds.size(), 2u) << c.name;
    }
  }
}

// PostgreSQL statements run in a savepoint that a failure rolls back to.
TEST_F(ValidatorTest, PostgresFailureRollsBackToTheSavepoint) {
  const common::Error boom = common::Error::New("boom");
  // Only queries are made to fail; the savepoint statements are not queries here and still go
  // through.
  fake_->on_query = [&](const Call&) -> common::Result<Rows> { return common::Err(boom); };
  // The two types cover both routes to the database: the decision shared with conditions and the
  // validator's own reading of the error text.
  for (const char* type : {"NOT_EXISTS", "FUNC_BODY_RETURNING_ERR_TEXT"}) {
    fake_->calls.clear();
    const Validator v = Rule(type, "select 1", {}, "bad");
    auto r = v.Validate(rq_, {}, *tx_);
    ASSERT_FALSE(r) << type;
    // The caller must get the query's own error back, not one produced while rolling back.
    EXPECT_TRUE(r.error().Is(boom)) << type;
    std::vector<std::string> statements;
    for (const Call& call : fake_->calls) statements.push_back(call.sql);
    // The expected order is savepoint, the developer's query, rollback, release. Rolling back to a
    // savepoint leaves it defined in PostgreSQL, so the release is still needed to remove it.
    // Index 1 is the query itself, whose text differs by type and is not compared.
    ASSERT_EQ(statements.size(), 4u) << type;
    EXPECT_EQ(statements[0], "savepoint muro_condition") << type;
    EXPECT_EQ(statements[2], "rollback to savepoint muro_condition") << type;
    EXPECT_EQ(statements[3], "release savepoint muro_condition") << type;
  }
}

}  // namespace
}  // namespace muro::validator
