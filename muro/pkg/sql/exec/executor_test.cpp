/*
 * Checks the exact block text and binds that the executors hand to a transaction, using a
 * recording fake in place of a database. A test puts its answer in a hook of the fake, runs an
 * executor and then reads the recorded calls and the converted result. The fixture starts with an
 * Oracle source; the PostgreSQL tests call Open again, which replaces the transaction together
 * with the fake and its hooks.
 */
#include "muro/pkg/sql/exec/executor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/datasource/recording_fake.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/registry.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"

namespace muro::exec {
namespace {

using common::datasource::Bind;
using common::datasource::Call;
using common::datasource::RecordingTx;
using common::datasource::Text;

// The Oracle blocks as they must reach the database, with %v for the code.
constexpr const char* kBoolBlock =
    "declare  \n\t\tl_res BOOLEAN; \n\t\tfunction zcheck return BOOLEAN \n\t\t\tis \n\t\tbegin \n\t\t\t%v \n"
    "\t\t\treturn null; \n\t\tend;  \n\t begin \n\t \tl_res := zcheck(); \n\t\tif l_res then\n"
    "\t\t  :dorv_result := 1;\n\t\telse\n\t\t  :dorv_result := 0;\n\t\tend if;\t\t\n\tend;";
// The whitespace is part of the expected text. It is written out here instead of being taken from
// the executor's constants, so an accidental change there makes the tests fail.
constexpr const char* kStringBlock =
    "declare  \t\t\n\t\tfunction zstring return VARCHAR2\n\t\t\tis \n\t\tbegin \n\t\t\t%v \n"
    "\t\t\treturn null; \n\t\tend;  \n\t begin \t \t\t\t\n\t\t:dorv_result := zstring();\t\n\tend;";

// Takes the block by value because replace edits it in place. The block must hold "%v": without it
// find gives npos and replace throws std::out_of_range.
std::string WithCode(std::string block, const std::string& code) {
  return block.replace(block.find("%v"), 2, code);
}

// A data-source transaction of the given type over a recording fake.
class ExecutorTest : public ::testing::Test {
 protected:
  // Can be called again within a test, but before any hook is set, since the old fake goes away
  // with the old `tx_`.
  void Open(const std::string& type) {
    auto source = std::make_shared<ds::DataSource>();
    source->db_type = type;
    auto fake = std::make_unique<RecordingTx>();
    // The plain pointer is taken before the move below empties `fake`; it is valid as long as this
    // `tx_` lives.
    fake_ = fake.get();
    tx_ = std::make_unique<ds::Tx>(std::move(fake), source);
  }
  void SetUp() override { Open("oracle"); }

  // Lets the fake database answer each Exec by writing `out` into the last
  // bind (the block's result).
  void AnswerWith(Text out) {
    // `out` is captured by value, as the hook runs after AnswerWith has returned. Writing to the
    // last bind needs at least one bind: the bool and string blocks put their result bind last,
    // and a process block must have a bind of its own.
    fake_->on_exec = [out](const Call&, std::span<Bind> binds) -> common::Result<int64_t> {
      binds.back().value = out;
      return 0;
    };
  }

  RequestScope rq_;
  RecordingTx* fake_ = nullptr;  // owned by tx_
  std::unique_ptr<ds::Tx> tx_;
};

// Uses EXPECT throughout, so one call reports each field that differs. The bind's kind is not
// compared; tests that depend on it check it themselves.
void ExpectBind(const Bind& b, const std::string& name, Bind::Dir dir, const Text& value, size_t max_size,
                const std::string& what) {
  EXPECT_EQ(b.name, name) << what;
  EXPECT_EQ(b.dir, dir) << what << " " << name;
  EXPECT_EQ(b.value, value) << what << " " << name;
  EXPECT_EQ(b.max_size, max_size) << what << " " << name;
}

TEST_F(ExecutorTest, OracleBoolBlockAndBinds) {
  // P1_B comes first in the code and is repeated after P1_A, so the binds must be P1_B, P1_A and
  // then the result. "OTHER" must leave no bind behind.
  Options opt{.code = "return :P1_B = 'x' or :P1_A = :P1_B;", .input = {"OTHER"}, .output = {}};
  AnswerWith("1");
  auto r = GetExecutor(*tx_, opt)->ExecuteBool(rq_, {{"P1_A", "a"}, {"P1_B", "b"}});
  ASSERT_OK(r);
  EXPECT_TRUE(*r);
  ASSERT_EQ(fake_->calls.size(), 1u);
  const Call& c = fake_->calls[0];
  EXPECT_EQ(c.kind, Call::Kind::kExec);
  EXPECT_EQ(c.sql, WithCode(kBoolBlock, opt.code));
  ASSERT_EQ(c.binds.size(), 3u);
  ExpectBind(c.binds[0], "P1_B", Bind::Dir::kIn, "b", 0, "first bind");
  ExpectBind(c.binds[1], "P1_A", Bind::Dir::kIn, "a", 0, "second bind");
  // The hook wrote "1" into this bind, yet the record has no value: recorded calls show what was
  // sent, not what came back.
  ExpectBind(c.binds[2], "dorv_result", Bind::Dir::kOut, std::nullopt, 0, "result bind");
  EXPECT_EQ(c.binds[2].kind, Bind::Kind::kInteger);
}

TEST_F(ExecutorTest, OracleBoolIsTrueOnlyForOne) {
  struct Case {
    const char* name;
    Text out;
    bool want;
  };
  const Case cases[] = {
      {"body returned true", "1", true},
      {"body returned false", "0", false},
      {"no integer came back", std::nullopt, false},
      {"another integer", "2", false},
      {"not an integer", "1x", false},
  };
  for (const Case& c : cases) {
    Options opt{.code = "return true;", .input = {}, .output = {}};
    AnswerWith(c.out);
    auto r = GetExecutor(*tx_, opt)->ExecuteBool(rq_, {});
    // Unusable answers are no errors: a NULL, "2" or "1x" gives a successful false.
    ASSERT_OK(r) << c.name;
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

TEST_F(ExecutorTest, OracleStringBlockAndResult) {
  struct Case {
    const char* name;
    Text out;
    std::string want;
  };
  const Case cases[] = {
      {"a text", "select * from emp", "select * from emp"},
      {"NULL is the empty text", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // The cases share one fake, whose calls add up; clearing them lets the count below be 1 each
    // time.
    fake_->calls.clear();
    Options opt{.code = "return 'select * from ' || :P1_T;", .input = {}, .output = {}};
    AnswerWith(c.out);
    auto r = GetExecutor(*tx_, opt)->ExecuteString(rq_, {{"P1_T", "emp"}});
    ASSERT_OK(r) << c.name;
    EXPECT_EQ(*r, c.want) << c.name;
    ASSERT_EQ(fake_->calls.size(), 1u) << c.name;
    const Call& call = fake_->calls[0];
    EXPECT_EQ(call.sql, WithCode(kStringBlock, opt.code)) << c.name;
    ASSERT_EQ(call.binds.size(), 2u) << c.name;
    ExpectBind(call.binds[0], "P1_T", Bind::Dir::kIn, "emp", 0, c.name);
    // A returned text needs a buffer size: 32767 bytes is the PL/SQL limit for a VARCHAR2. The
    // input bind above is sent with 0.
    ExpectBind(call.binds[1], "dorv_result", Bind::Dir::kOut, std::nullopt, 32767, c.name);
    EXPECT_EQ(call.binds[1].kind, Bind::Kind::kText) << c.name;
  }
}

TEST_F(ExecutorTest, OracleProcessBindsAreInOutAndAllReturned) {
  Options opt{.code = ":P1_B := :P1_A || 'x';", .input = {}, .output = {"IGNORED"}};
  // What the block does to its binds.
  fake_->on_exec = [](const Call&, std::span<Bind> binds) -> common::Result<int64_t> {
    // By first appearance binds[0] is P1_B and binds[1] is P1_A, so P1_B becomes "x" + "x" = "xx".
    binds[0].value = binds[1].value.value_or("") + "x";
    return 0;
  };
  auto r = GetExecutor(*tx_, opt)->ExecuteProcess(rq_, {{"P1_A", "x"}, {"OTHER", "o"}});
  ASSERT_OK(r);
  // The map follows the binds alone: P1_A is returned though the block left it unchanged, while
  // OTHER from the session and IGNORED from `output` do not appear.
  EXPECT_EQ(*r, (std::map<std::string, std::string>{{"P1_A", "x"}, {"P1_B", "xx"}}));
  ASSERT_EQ(fake_->calls.size(), 1u);
  const Call& c = fake_->calls[0];
  EXPECT_EQ(c.sql, "begin :P1_B := :P1_A || 'x'; end;");
  ASSERT_EQ(c.binds.size(), 2u);
  // P1_B has no session value and goes out as the empty text, not as NULL; "xx" was written only
  // after the call was recorded.
  ExpectBind(c.binds[0], "P1_B", Bind::Dir::kInOut, "", 32767, "missing item");
  ExpectBind(c.binds[1], "P1_A", Bind::Dir::kInOut, "x", 32767, "set item");
}

TEST_F(ExecutorTest, OracleProcessNullBindIsEmptyText) {
  Options opt{.code = ":P1_A := null;", .input = {}, .output = {}};
  // A process block has no result bind, so the last bind is P1_A itself.
  AnswerWith(std::nullopt);
  auto r = GetExecutor(*tx_, opt)->ExecuteProcess(rq_, {{"P1_A", "x"}});
  ASSERT_OK(r);
  // The item stays in the map with an empty text, so the caller sees that it was cleared and does
  // not keep "x".
  EXPECT_EQ(*r, (std::map<std::string, std::string>{{"P1_A", ""}}));
}

TEST_F(ExecutorTest, OracleLowerCaseBindsTakeTheirOwnName) {
  Options opt{.code = "return :p1_a = 'x';", .input = {}, .output = {}};
  AnswerWith("0");
  auto r = GetExecutor(*tx_, opt)->ExecuteBool(rq_, {{"P1_A", "x"}});
  ASSERT_OK(r);
  ASSERT_EQ(fake_->calls.size(), 1u);
  ASSERT_EQ(fake_->calls[0].binds.size(), 2u);
  // The session holds only P1_A, and the lookup is by exact name, so :p1_a gets the empty text and
  // not "x".
  ExpectBind(fake_->calls[0].binds[0], "p1_a", Bind::Dir::kIn, "", 0, "lower-case bind");
}

TEST_F(ExecutorTest, OracleInputIsReplacedByTheScan) {
  struct Case {
    const char* name;
    std::function<bool(ProcessExecutor&)> run;  // true when the call succeeded
  };
  const Values values{{"A", "1"}};
  const Case cases[] = {
      {"ExecuteBool", [&](ProcessExecutor& e) { return e.ExecuteBool(rq_, values).has_value(); }},
      {"ExecuteString", [&](ProcessExecutor& e) { return e.ExecuteString(rq_, values).has_value(); }},
      {"ExecuteProcess", [&](ProcessExecutor& e) { return e.ExecuteProcess(rq_, values).has_value(); }},
  };
  for (const Case& c : cases) {
    // Made anew for each case, because a run rewrites `input`; a reused one would already hold B
    // and A and prove nothing.
    Options opt{.code = ":B := :A || :B;", .input = {"X", "Y", "Z"}, .output = {}};
    auto executor = GetExecutor(*tx_, opt);
    ASSERT_TRUE(c.run(*executor)) << c.name;
    EXPECT_EQ(executor->GetInput(), (std::vector<std::string>{"B", "A"})) << c.name;
    // The caller's own Options changes too, since the executor works on a reference to it.
    EXPECT_EQ(opt.input, (std::vector<std::string>{"B", "A"})) << c.name;
  }
}

TEST_F(ExecutorTest, OracleErrorsPassUnchanged) {
  const common::Error boom = common::Error::New("ORA-06550: line 1, column 7");
  fake_->on_exec = [&boom](const Call&, std::span<Bind>) -> common::Result<int64_t> { return common::Err(boom); };
  Options opt{.code = "return x;", .input = {}, .output = {}};
  // One executor serves all three calls, so a failed operation must not hinder the next.
  auto executor = GetExecutor(*tx_, opt);
  auto b = executor->ExecuteBool(rq_, {});
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().Is(boom));
  auto s = executor->ExecuteString(rq_, {});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(boom));
  auto p = executor->ExecuteProcess(rq_, {});
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is(boom));
}

TEST_F(ExecutorTest, PostgresStringIsNotSupported) {
  Open("postgresql");
  Options opt{.code = "select 'x'", .input = {}, .output = {}};
  auto r = GetExecutor(*tx_, opt)->ExecuteString(rq_, {});
  ASSERT_ERROR_TEXT(r, "Not supported for postgresql database");
  // The refusal comes before anything is sent to the database.
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(ExecutorTest, PostgresKeepsTheInputList) {
  Open("postgresql");
  // The ":B" would be found by the Oracle scan; here it must not replace P1_X in the list.
  Options opt{.code = "$1 = :B", .input = {"P1_X"}, .output = {}};
  fake_->on_query = [](const Call&) -> common::Result<common::datasource::Rows> {
    // One row with one BOOL column holding "t", PostgreSQL's text for true, so that ExecuteBool
    // can read a value.
    return common::datasource::Rows{{"?column?"}, {"BOOL"}, {{"t"}}};
  };
  auto executor = GetExecutor(*tx_, opt);
  ASSERT_OK(executor->ExecuteBool(rq_, {}));
  EXPECT_EQ(executor->GetInput(), std::vector<std::string>{"P1_X"});
}

}  // namespace
}  // namespace muro::exec
