#include "dorv/init/db/db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <vector>
#include <optional>
#include <string>

#include "common/datasource/datasource.h"
#include "common/datasource/recording_fake.h"
#include "common/testing/status_matchers.h"

namespace dorv::db {
namespace {

Config Entry(std::string type) {
  Config c;
  c.db_type = std::move(type);
  c.name = "sales";
  c.host = "db.local";
  c.port = 1521;
  c.db_name = "ORCL";
  c.login = "app";
  c.password = "s3cret";
  c.min_cons = 2;
  c.max_cons = 7;
  c.run_time = {{"NLS_DATE_FORMAT", "DD.MM.YYYY"}};
  return c;
}

// The type is compared exactly; nothing is opened for a refused one.
TEST(OpenTest, RefusesOtherTypesNamingEntryAndType) {
  for (const char* type : {"Postgresql", "ORACLE", "Oracle", "postgres", "mssql", ""}) {
    auto db = Open(Entry(type));
    EXPECT_ERROR_TEXT(db, std::string("unsuported database. Name: sales; Type: ") + type) << type;
  }
}

// This build's Oracle driver is a stand-in: the failure names the missing
// client and shows neither the URL nor the password.
TEST(OpenTest, OracleStandInNamesTheMissingClient) {
  auto db = Open(Entry("oracle"));
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(db.error().Is(common::datasource::ErrOracleClientMissing())) << db.error().text();
  EXPECT_NE(db.error().text().find("Oracle client"), std::string::npos);
  EXPECT_EQ(db.error().text().find("s3cret"), std::string::npos);
}

TEST(ConnectionStringTest, OracleUrl) {
  struct Case {
    const char* name;
    std::string type;
    std::string login;
    std::string password;
    std::string url;
  } cases[] = {
      {"ordinary values as they are", "oracle", "app", "s3cret", "Oracle://app:s3cret@db.local:1521/ORCL"},
      {"type compared after lowering", "ORACLE", "app", "pw", "Oracle://app:pw@db.local:1521/ORCL"},
      // Reserved characters cannot end the login or password early.
      {"reserved characters", "oracle", "a:b@c", "p/w@x:y%", "Oracle://a%3Ab%40c:p%2Fw%40x%3Ay%25@db.local:1521/ORCL"},
      {"not oracle", "postgresql", "app", "pw", ""},
  };
  for (const auto& c : cases) {
    Config cfg = Entry(c.type);
    cfg.login = c.login;
    cfg.password = c.password;
    EXPECT_EQ(GetConnectionString(cfg), c.url) << c.name;
  }
}

// A stand-in for the Oracle driver that records what the opener hands it.
class OracleDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::datasource::RegisterDriver(
        "oracle", [this](const std::string& url, const common::datasource::PoolOptions& options)
                      -> common::Result<std::unique_ptr<common::datasource::Pool>> {
          url_ = url;
          options_ = options;
          auto pool = std::make_unique<common::datasource::RecordingPool>();
          pool->on_ping = []() -> common::Status {
            return common::Err(common::Error::New("ORA-12541: no listener"));
          };
          return std::unique_ptr<common::datasource::Pool>(std::move(pool));
        });
  }
  void TearDown() override {
    common::datasource::RegisterDriver("oracle", [](const std::string&, const common::datasource::PoolOptions&)
                                                     -> common::Result<std::unique_ptr<common::datasource::Pool>> {
      return common::Err(common::datasource::ErrOracleClientMissing());
    });
  }

  std::string url_;
  std::optional<common::datasource::PoolOptions> options_;
};

TEST_F(OracleDriverTest, PoolSettingsAndThePingsError) {
  auto pool = OpenOracleDB(Entry("oracle"));
  EXPECT_ERROR_TEXT(pool, "ORA-12541: no listener");
  EXPECT_EQ(url_, "Oracle://app:s3cret@db.local:1521/ORCL");
  ASSERT_TRUE(options_.has_value());
  EXPECT_EQ(options_->max_idle_time, std::chrono::minutes(90));
  EXPECT_EQ(options_->max_lifetime, std::chrono::minutes(10));
  EXPECT_EQ(options_->max_idle, 2);
  EXPECT_EQ(options_->max_open, 7);
  // The runtime options are not used for Oracle.
  EXPECT_TRUE(options_->session_setup.empty());
}

// The Oracle checks through a recording pool: the block texts and binds the
// driver receives, and the transaction around every check that runs code.
class OracleChecksTest : public ::testing::Test {
 protected:
  using Bind = common::datasource::Bind;
  using Call = common::datasource::Call;

  std::shared_ptr<common::datasource::RecordingPool> pool_ = std::make_shared<common::datasource::RecordingPool>();
  OracleDB db_{pool_};
  common::Context ctx_ = common::Context::Background();

  // The calls of the one transaction begun, which must end rolled back.
  const std::vector<Call>& RolledBackCalls() {
    EXPECT_EQ(pool_->begun.size(), 1u);
    EXPECT_TRUE(pool_->direct.calls.empty());
    static const std::vector<Call> kNone;
    if (pool_->begun.empty()) return kNone;
    const auto& calls = pool_->begun[0]->calls;
    EXPECT_EQ(calls.size(), 2u);
    if (calls.size() == 2) {
      EXPECT_EQ(calls[1].kind, Call::Kind::kRollback);
    }
    return calls;
  }
};

constexpr std::string_view kParseBlock =
    "\n\t\tDECLARE\n\t\t\tc INTEGER := DBMS_SQL.OPEN_CURSOR;\n\t\tBEGIN\n"
    "\t\t\tDBMS_SQL.PARSE(c, :1, DBMS_SQL.NATIVE);\n"
    "\t\t\tDBMS_SQL.CLOSE_CURSOR(c);\n\t\tEND;\n\t\t";

void ExpectNullNamed(const std::vector<common::datasource::Bind>& binds, const std::vector<std::string>& names) {
  ASSERT_GE(binds.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(binds[i].name, names[i]);
    EXPECT_EQ(binds[i].dir, common::datasource::Bind::Dir::kIn);
    EXPECT_EQ(binds[i].value, std::nullopt) << names[i];
  }
}

TEST_F(OracleChecksTest, ParseSqlDescribesAndMapsTypeCodes) {
  pool_->direct.on_exec = [](const Call&, std::span<Bind> binds) -> common::Result<int64_t> {
    binds[1].value = "9";
    binds[2].array = {"N2", "N8", "N100", "N101", "D12", "D180", "D181", "D231", "S1"};
    binds[3].array = {"2", "8", "100", "101", "12", "180", "181", "231", "1"};
    return 0;
  };
  auto cols = db_.ParseSql(ctx_, "  /* c */ (select 1 from dual)");
  ASSERT_OK(cols);
  std::vector<std::string> got;
  for (const Column& c : *cols) got.push_back(c.name + ":" + c.type);
  EXPECT_EQ(got, (std::vector<std::string>{"N2:NUMBER", "N8:NUMBER", "N100:NUMBER", "N101:NUMBER", "D12:DATE",
                                           "D180:DATE", "D181:DATE", "D231:DATE", "S1:STRING"}));
  ASSERT_EQ(pool_->direct.calls.size(), 1u);
  const Call& call = pool_->direct.calls[0];
  EXPECT_EQ(call.sql,
            "\n\t\tDECLARE\n\t\t\tc INTEGER := DBMS_SQL.OPEN_CURSOR;\n\t\t\tcnt INTEGER;\n\t\t\tdesc_tab "
            "DBMS_SQL.DESC_TAB;\n\t\tBEGIN\n\t\t\tDBMS_SQL.PARSE(c, :1, DBMS_SQL.NATIVE);\n"
            "\t\t\tDBMS_SQL.DESCRIBE_COLUMNS(c, "
            "cnt, desc_tab);\n\t\t\tDBMS_SQL.CLOSE_CURSOR(c);\n\n\t\t\t:2 := cnt;\n\t\t\tFOR i IN 1 .. cnt "
            "LOOP\n\t\t\t\t:3(i) := desc_tab(i).col_name;\n\t\t\t\t:4(i) := desc_tab(i).col_type;\n\t\t\tEND "
            "LOOP;\n\t\tEND;\n\t\t");
  ASSERT_EQ(call.binds.size(), 4u);
  EXPECT_EQ(call.binds[0].dir, Bind::Dir::kIn);
  EXPECT_EQ(call.binds[0].value, "  /* c */ (select 1 from dual)");
  struct Out {
    Bind::Kind kind;
    size_t size;
  } outs[] = {{Bind::Kind::kInteger, 0}, {Bind::Kind::kTextArray, 1000}, {Bind::Kind::kIntegerArray, 1000}};
  for (size_t i = 0; i < 3; ++i) {
    const Bind& b = call.binds[i + 1];
    EXPECT_TRUE(b.name.empty()) << i;
    EXPECT_EQ(b.dir, Bind::Dir::kOut) << i;
    EXPECT_EQ(b.kind, outs[i].kind) << i;
    if (i > 0) {
      EXPECT_EQ(b.max_size, outs[i].size) << i;
    }
  }
  EXPECT_TRUE(pool_->begun.empty());
}

// DBMS_SQL.PARSE runs DDL while parsing it: such a text is refused unsent.
TEST_F(OracleChecksTest, ParseSqlRefusesAnythingButAQuery) {
  for (const char* q : {"drop table t", "  -- x\n create table t (x int)", "begin null; end;", "", "(delete from t)"}) {
    auto cols = db_.ParseSql(ctx_, q);
    EXPECT_ERROR_TEXT(cols, "Only a query (SELECT or WITH) can be described") << q;
  }
  EXPECT_TRUE(pool_->direct.calls.empty());
  EXPECT_OK(db_.ParseSql(ctx_, "with a as (select 1 x from dual) select x from a"));
  EXPECT_OK(db_.ParseSql(ctx_, "Select 1 from dual"));
  EXPECT_EQ(pool_->direct.calls.size(), 2u);
}

TEST_F(OracleChecksTest, ParseOnlyChecksSendTheParseBlock) {
  struct Case {
    const char* name;
    std::function<common::Status(OracleDB&)> run;
    std::string parsed;
  } cases[] = {
      {"sql bool", [this](OracleDB& d) { return d.ParseSqlBool(ctx_, ":P1 = 1"); },
       "select count(1) from dual where :P1 = 1"},
      {"block", [this](OracleDB& d) { return d.ParseBlock(ctx_, "null;"); }, "begin null; end;"},
  };
  for (const auto& c : cases) {
    pool_->direct.calls.clear();
    EXPECT_OK(c.run(db_)) << c.name;
    ASSERT_EQ(pool_->direct.calls.size(), 1u) << c.name;
    EXPECT_EQ(pool_->direct.calls[0].sql, kParseBlock) << c.name;
    ASSERT_EQ(pool_->direct.calls[0].binds.size(), 1u) << c.name;
    EXPECT_TRUE(pool_->direct.calls[0].binds[0].name.empty()) << c.name;
    EXPECT_EQ(pool_->direct.calls[0].binds[0].value, c.parsed) << c.name;
  }
  EXPECT_TRUE(pool_->begun.empty());
}

TEST_F(OracleChecksTest, BlockBoolRunsWithNullBindsAndIsRolledBack) {
  ASSERT_OK(db_.ParseBlockBool(ctx_, "return :P1 = 'x' or :p1 is null or :P1 = ':Q';"));
  const auto& calls = RolledBackCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].sql,
            "declare l_res BOOLEAN; function zcheck return BOOLEAN is begin return :P1 = 'x' or :p1 is null or :P1 = "
            "':Q'; \n\treturn null; end; begin l_res := zcheck(); end;");
  EXPECT_EQ(calls[0].binds.size(), 2u);
  ExpectNullNamed(calls[0].binds, {"P1", "p1"});
}

TEST_F(OracleChecksTest, AuthFuncNeedsABind) {
  EXPECT_ERROR_TEXT(db_.ParseAuthFunc(ctx_, "return true;"),
                    "Auth function must contain login parameter as first argument");
  EXPECT_TRUE(pool_->begun.empty());
  EXPECT_TRUE(pool_->direct.calls.empty());

  ASSERT_OK(db_.ParseAuthFunc(ctx_, "return :APP_USER = 'x';"));
  const auto& calls = RolledBackCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].sql,
            "declare l_res BOOLEAN; function zcheck return BOOLEAN is begin return :APP_USER = 'x'; \n\treturn null; "
            "end; begin l_res := zcheck(); end;");
  ExpectNullNamed(calls[0].binds, {"APP_USER"});
}

TEST_F(OracleChecksTest, FuncStringIsRolledBackAndKeepsTheError) {
  auto tx = std::make_shared<common::datasource::RecordingTx>();
  tx->on_exec = [](const Call&, std::span<Bind>) -> common::Result<int64_t> {
    return common::Err("ORA-06550: line 1, column 7");
  };
  pool_->txs.push_back(tx);
  EXPECT_ERROR_TEXT(db_.ParseFuncString(ctx_, "insert into t values (:A); return 'x';"), "ORA-06550: line 1, column 7");
  const auto& calls = RolledBackCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].sql,
            "declare l_res VARCHAR2(32767); function zstring return VARCHAR2 is begin insert into t values (:A); "
            "return 'x'; \n\treturn null; end; begin l_res := zstring(); end;");
  ExpectNullNamed(calls[0].binds, {"A"});
}

TEST_F(OracleChecksTest, ExecBlockStringReadsTheResultBindLast) {
  auto tx = std::make_shared<common::datasource::RecordingTx>();
  tx->on_exec = [](const Call&, std::span<Bind> binds) -> common::Result<int64_t> {
    binds.back().value = "select 1 from dual";
    return 0;
  };
  pool_->txs.push_back(tx);
  auto text = db_.ExecBlockString(ctx_, "return 'select 1 from dual' || :B || :A;");
  ASSERT_OK(text);
  EXPECT_EQ(*text, "select 1 from dual");
  const auto& calls = RolledBackCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].sql,
            "declare function zstring return VARCHAR2 is begin return 'select 1 from dual' || :B || :A; \n\treturn "
            "null; end; begin :dorv_result := zstring(); end;");
  ASSERT_EQ(calls[0].binds.size(), 3u);
  ExpectNullNamed(calls[0].binds, {"B", "A"});
  const Bind& out = calls[0].binds[2];
  EXPECT_EQ(out.name, "dorv_result");
  EXPECT_EQ(out.dir, Bind::Dir::kOut);
  EXPECT_EQ(out.kind, Bind::Kind::kText);
  EXPECT_EQ(out.max_size, 32767u);

  // A NULL result is empty text.
  auto empty = db_.ExecBlockString(ctx_, "return null;");
  ASSERT_OK(empty);
  EXPECT_EQ(*empty, "");
}

}  // namespace
}  // namespace dorv::db
