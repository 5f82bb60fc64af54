#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/status_matchers.h"
#include "muro/init/ds/test_fixture.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/validator/validator.h"

namespace muro::validator {
namespace {

// Validators in one transaction on a data-source database with the rows a
// and b in t.
class PgValidatorTest : public ds::dstest::DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto c = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(c, nullptr);
    auto r = c->ExecScript("insert into t (v) values ('a'), ('b');");
    ASSERT_TRUE(r.ok()) << r.error();
    tx_ = BeginTx(Ds1());
    ASSERT_NE(tx_, nullptr);
    rq_.ctx = ctx_;
  }
  void TearDown() override {
    tx_.reset();
    DsTest::TearDown();
  }

  std::unique_ptr<ds::Tx> tx_;
  RequestScope rq_;
};

TEST_F(PgValidatorTest, DatabaseTypes) {
  struct Case {
    const char* name;
    std::string type;
    std::string first;
    std::vector<std::string> input;
    Values values;
    std::optional<bool> want;  // nullopt: an error whose text holds `want_text`
    std::string want_text;     // otherwise the message
  };
  const Case cases[] = {
      {"EXISTS found", "EXISTS", "select 1 from t where v = $1", {"P1_V"}, {{"P1_V", "a"}}, true, "V a"},
      {"EXISTS not found", "EXISTS", "select 1 from t where v = $1", {"P1_V"}, {{"P1_V", "c"}}, false, "V c"},
      // An empty item binds NULL, which no row equals.
      {"EXISTS empty item", "EXISTS", "select 1 from t where v = $1", {"P1_V"}, {{"P1_V", ""}}, false, "V "},
      // EXISTS stops at the first row: the second would divide by zero.
      {"EXISTS reads one row", "EXISTS", "select 1 from generate_series(1, 2) g where 1 / (2 - g) > 0", {}, {}, true,
       "V #P1_V#"},
      {"NOT_EXISTS found", "NOT_EXISTS", "select 1 from t where v = $1", {"P1_V"}, {{"P1_V", "a"}}, false, "V a"},
      {"NOT_EXISTS raises", "NOT_EXISTS", "select 1 where fail('no table') is null", {}, {}, std::nullopt, "no table"},
      {"SQL_EXPRESSION true", "SQL_EXPRESSION", "$1 = 'b'", {"P1_V"}, {{"P1_V", "b"}}, true, "V b"},
      {"SQL_EXPRESSION NULL fails", "SQL_EXPRESSION", "$1 = 'x'", {"P1_V"}, {}, false, "V #P1_V#"},
      // The expression stands in COALESCE's argument list without brackets,
      // so a list adds arguments.
      {"SQL_EXPRESSION list", "SQL_EXPRESSION", "NULL, $1 = 'b'", {"P1_V"}, {{"P1_V", "b"}}, true, "V b"},
      {"SQL_EXPRESSION raises", "SQL_EXPRESSION", "fail('bad') is null", {}, {}, std::nullopt, "bad"},
      {"FUNC_BLOCK_BOOL", "FUNC_BLOCK_BOOL", "$1 in (select v from t)", {"P1_V"}, {{"P1_V", "a"}}, true, "V a"},
      {"PLSQL_EXPRESSION is no SQL", "PLSQL_EXPRESSION", "true", {}, {}, std::nullopt, "syntax error"},
      {"FUNC_BODY_RETURNING_ERR_TEXT text",
       "FUNC_BODY_RETURNING_ERR_TEXT",
       "select case when $1 = 'x' then 'bad value' end",
       {"P1_V"},
       {{"P1_V", "x"}},
       false,
       "bad value"},
      {"FUNC_BODY_RETURNING_ERR_TEXT NULL",
       "FUNC_BODY_RETURNING_ERR_TEXT",
       "select case when $1 = 'x' then 'bad value' end",
       {"P1_V"},
       {{"P1_V", "y"}},
       true,
       ""},
      {"FUNC_BODY_RETURNING_ERR_TEXT no row",
       "FUNC_BODY_RETURNING_ERR_TEXT",
       "select 'bad' where false",
       {},
       {},
       true,
       ""},
      // The returned text is substituted like a message.
      {"FUNC_BODY_RETURNING_ERR_TEXT marks",
       "FUNC_BODY_RETURNING_ERR_TEXT",
       "select 'no ' || v || ' #P1_V#' from t order by v",
       {},
       {{"P1_V", "z"}},
       false,
       "no a z"},
      // The second row would divide by zero: only the first is read.
      {"FUNC_BODY_RETURNING_ERR_TEXT first row only",
       "FUNC_BODY_RETURNING_ERR_TEXT",
       "select 'row ' || 10 / (2 - g) from generate_series(1, 2) g",
       {},
       {},
       false,
       "row 10"},
      {"FUNC_BODY_RETURNING_ERR_TEXT two columns",
       "FUNC_BODY_RETURNING_ERR_TEXT",
       "select 'a', 'b'",
       {},
       {},
       std::nullopt,
       "expected 2 destination arguments"},
      {"FUNC_BODY_RETURNING_ERR_TEXT raises",
       "FUNC_BODY_RETURNING_ERR_TEXT",
       "select fail('denied')",
       {},
       {},
       std::nullopt,
       "denied"},
  };
  // Every case runs in the same transaction: a failed one must not spoil
  // the ones after it.
  for (const Case& c : cases) {
    const Validator v{.type = c.type,
                      .first = c.first,
                      .first_input = c.input,
                      .second = {},
                      .second_input = {},
                      .error_message = "V #P1_V#"};
    auto r = v.Validate(rq_, c.values, *tx_);
    if (c.want) {
      ASSERT_OK(r) << c.name;
      EXPECT_EQ(r->passed, *c.want) << c.name;
      EXPECT_EQ(r->message, c.want_text) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().text().find(c.want_text), std::string::npos) << c.name << ": " << r.error().text();
    }
  }
}

}  // namespace
}  // namespace muro::validator
