// The property checks against a PostgreSQL data source (the test database,
// registered under its own app.t_data_sources row) and against an Oracle
// data source whose driver records what it is sent.
#include "dorv/pkg/app/validate.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/datasource/recording_fake.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "dorv/init/ds/registry.h"

namespace dorv::app {
namespace {

// Registers one PostgreSQL and one Oracle source. The test database serves both as repository and
// as the "main" source; the Oracle side is a recording pool, so its tests need no Oracle server.
class ValidateTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested here before the inserts run.
    if (IsSkipped() || HasFatalFailure()) return;
    Exec(
        "insert into app.t_data_sources (source_name, database_type) values ('main', 'postgresql'), "
        "('ora', 'oracle')");
    // The inserts name no ids, so the ids are read back instead of being assumed.
    pg_id_ = std::stoll(Query("select id from app.t_data_sources where source_name = 'main'").value(0, 0));
    ora_id_ = std::stoll(Query("select id from app.t_data_sources where source_name = 'ora'").value(0, 0));
    auto pool = common::pg::Pool::Open(ctx_, common::pg::PoolConfig{{{"dbname", dbname()}}, {}});
    ASSERT_OK(pool);
    repository_ = std::move(*pool);
    // The names and types given here match the two rows inserted above.
    ASSERT_OK(sources_.AddSource(*repository_, std::make_shared<db::PostgresDB>(repository_), "main", "postgresql"));
    ASSERT_OK(sources_.AddSource(*repository_, std::make_shared<db::OracleDB>(oracle_), "ora", "oracle"));
  }

  // Also expects that the call itself succeeds, since a failed check belongs in `result`. If the
  // call does fail, the empty response lets the caller's comparisons report it instead of reading
  // a missing value.
  ValidatePropertyResponse Check(std::string type, std::string code, int64_t id) {
    auto r = ValidateProperty(ctx_, sources_, {.type = std::move(type), .code = std::move(code), .source_id = id});
    EXPECT_OK(r);
    return r.value_or(ValidatePropertyResponse{});
  }

  common::Context ctx_ = common::Context::Background();
  std::shared_ptr<common::pg::Pool> repository_;
  // Shared with the OracleDB made in SetUp, so a test can script replies and inspect the recorded
  // calls through this handle.
  std::shared_ptr<common::datasource::RecordingPool> oracle_ = std::make_shared<common::datasource::RecordingPool>();
  ds::Sources sources_;
  int64_t pg_id_ = 0;
  int64_t ora_id_ = 0;
};

TEST_F(ValidateTest, PostgresTypes) {
  struct Case {
    const char* type;
    const char* code;
    std::string result;
    std::vector<std::string> columns;  // "name:TYPE"; "-" for null
  } cases[] = {
      {"SQL", "select 1 a, now() b, 'x'::text c", "OK", {"a:NUMBER", "b:DATE", "c:STRING"}},
      {"EXISTS", "select 1 a", "OK", {"a:NUMBER"}},
      {"NOT_EXISTS", "select 1 a", "OK", {"a:NUMBER"}},
      {"SQL", "select nosuch", "column \"nosuch\" does not exist", {"-"}},
      {"SQL_LIST", "select 'a' d, 'b' r", "OK", {"-"}},
      {"SQL_LIST", "select 'a' d", "List must return at least 2 columns, got 1", {"-"}},
      {"AUTH_FUNC", "$1 = 'x'", "OK", {"-"}},
      {"AUTH_FUNC", "true", "Auth function must contain login parameter as first argument", {"-"}},
      {"SQL_EXPRESSION", "1 = 1", "OK", {"-"}},
      {"FUNC_BODY_RETURNING_STRING", "select 'x'::text", "OK", {"-"}},
      {"FUNC_BODY_RETURNING_ERR_TEXT",
       "select 1",
       "Function must return one string parameter of type TEXT or VARCHAR.",
       {"-"}},
      {"BLOCK", "select 1", "not implemented", {"-"}},
      {"FUNC_BLOCK_BOOL", "return true;", "not implemented", {"-"}},
      {"PLSQL_EXPRESSION", "true", "not implemented", {"-"}},
      {"FUNC_BODY_RETURNING_SQL", "return 'select 1';", "not implemented", {"-"}},
      {"sql", "select 1", "Not supported", {"-"}},
      {"", "select 1", "Not supported", {"-"}},
  };
  // SQL_LIST expects "-" even on success, because that branch only counts the columns. The "sql"
  // and empty types show that matching is exact.
  for (const auto& c : cases) {
    ValidatePropertyResponse r = Check(c.type, c.code, pg_id_);
    EXPECT_EQ(r.result, c.result) << c.type << " " << c.code;
    std::vector<std::string> got;
    // The marker keeps null columns apart from an empty list, which would leave `got` empty.
    if (!r.columns) got.push_back("-");
    for (const db::Column& col : r.columns.value_or(std::vector<db::Column>{}))
      got.push_back(col.name + ":" + col.type);
    EXPECT_EQ(got, c.columns) << c.type << " " << c.code;
  }
}

TEST_F(ValidateTest, UnregisteredSourceTouchesNoDatabase) {
  // Lies outside the two ids that the fixture registers.
  const int64_t unknown = ora_id_ + 100;
  EXPECT_ERROR_TEXT(ValidateProperty(ctx_, sources_, {.type = "SQL", .code = "select 1", .source_id = unknown}),
                    "Data source not found.");
  EXPECT_ERROR_TEXT(ParseSql(ctx_, sources_, "select 1", unknown), "Data source not found.");
  EXPECT_ERROR_TEXT(ParseSqlBool(ctx_, sources_, "true", unknown), "Data source not found.");
  EXPECT_ERROR_TEXT(ParseSqlBlock(ctx_, sources_, "null;", unknown), "Data source not found.");
  // Both records of the fake are examined: calls made directly on the pool and transactions begun.
  EXPECT_TRUE(oracle_->direct.calls.empty());
  EXPECT_TRUE(oracle_->begun.empty());
}

TEST_F(ValidateTest, EntryPointsReachTheirOperations) {
  auto cols = ParseSql(ctx_, sources_, "select 1 a", pg_id_);
  ASSERT_OK(cols);
  ASSERT_EQ(cols->size(), 1u);
  EXPECT_OK(ParseSqlBool(ctx_, sources_, "1 = 1", pg_id_));
  // The expression is incomplete, so the server must reject it. A non-null pg() shows that the
  // error came from PostgreSQL and not from the source lookup.
  auto bad = ParseSqlBool(ctx_, sources_, "1 = ", pg_id_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().pg(), nullptr);
  // This text differs from the lookup's "Data source not found.", so the call got past the
  // registry to the PostgreSQL implementation.
  EXPECT_ERROR_TEXT(ParseSqlBlock(ctx_, sources_, "select 1", pg_id_), "not implemented");
}

// The Oracle wrappers of the dispatch itself: PLSQL_EXPRESSION becomes a
// return statement; FUNC_BODY_RETURNING_SQL describes the text the code
// returned.
TEST_F(ValidateTest, OracleExpressionAndReturnedQuery) {
  ValidatePropertyResponse expr = Check("PLSQL_EXPRESSION", ":P1 = 'x'", ora_id_);
  EXPECT_EQ(expr.result, "OK");
  // Fatal assertions, because the lines below index the first transaction and its first call.
  ASSERT_EQ(oracle_->begun.size(), 1u);
  ASSERT_FALSE(oracle_->begun[0]->calls.empty());
  // The expression :P1 = 'x' must arrive as "return :P1 = 'x';". The "return null;" after it is
  // not in the tested code or in ValidateProperty's wrapping, so it belongs to the block built
  // around them.
  EXPECT_NE(oracle_->begun[0]->calls[0].sql.find("is begin return :P1 = 'x'; \n\treturn null;"), std::string::npos);

  auto tx = std::make_shared<common::datasource::RecordingTx>();
  // Plays the database running the function body: the last bind receives the query text that the
  // body returns.
  tx->on_exec = [](const common::datasource::Call&,
                   std::span<common::datasource::Bind> binds) -> common::Result<int64_t> {
    binds.back().value = "select x from t";
    return 0;
  };
  oracle_->txs = {tx};
  // Plays the second step, describing the query. Its first bind must be the text handed out by the
  // transaction above, which proves that the returned query is parsed and not the function body.
  oracle_->direct.on_exec = [](const common::datasource::Call& call,
                               std::span<common::datasource::Bind> binds) -> common::Result<int64_t> {
    EXPECT_EQ(call.binds[0].value, "select x from t");
    binds[1].value = "1";
    // Name and type travel in parallel arrays: entry 0 pairs "X" with type "2", which the
    // assertions below expect as a column X of type NUMBER.
    binds[2].array = {"X"};
    binds[3].array = {"2"};
    return 0;
  };
  ValidatePropertyResponse sql = Check("FUNC_BODY_RETURNING_SQL", "return 'select x from t';", ora_id_);
  EXPECT_EQ(sql.result, "OK");
  // Fatal, since the following lines dereference `columns` and index its first entry.
  ASSERT_TRUE(sql.columns.has_value());
  ASSERT_EQ(sql.columns->size(), 1u);
  EXPECT_EQ((*sql.columns)[0].name, "X");
  EXPECT_EQ((*sql.columns)[0].type, "NUMBER");
}

}  // namespace
}  // namespace dorv::app
