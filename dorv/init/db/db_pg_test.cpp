// The PostgreSQL opener against the test server.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "dorv/init/db/db.h"

namespace dorv::db {
namespace {

class OpenPostgresqlTest : public common::testing::DatabaseTest {
 protected:
  Config Entry() {
    pg_conn* conn = db().raw();
    Config c;
    c.db_type = "postgresql";
    c.name = "main";
    c.host = PQhost(conn);
    c.port = std::atoi(PQport(conn));
    c.login = PQuser(conn);
    c.password = PQpass(conn) != nullptr ? PQpass(conn) : "";
    c.db_name = dbname();
    c.min_cons = 2;
    c.max_cons = 3;
    return c;
  }
  // The connections to the test database with this application name.
  int Connections(const std::string& application_name) {
    auto r = Query("select count(*) from pg_stat_activity where datname = $1 and application_name = $2",
                   {dbname(), application_name});
    return std::atoi(r.value(0, 0).c_str());
  }
};

// The pool's own keywords reach the pool (libpq would refuse them), the
// runtime options reach the server and replace the application name.
TEST_F(OpenPostgresqlTest, OpensThePoolWithItsLimitsAndOptions) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> run_time;
    std::string application_name;
  } cases[] = {
      {"fixed application name", {}, "muro"},
      {"runtime option replaces it", {{"application_name", "dorv 'checks'"}}, "dorv 'checks'"},
  };
  for (const auto& c : cases) {
    Config cfg = Entry();
    cfg.run_time = c.run_time;
    auto db = Open(cfg);
    ASSERT_OK(db) << c.name;
    auto* pg = dynamic_cast<PostgresDB*>(db->get());
    ASSERT_NE(pg, nullptr) << c.name;
    EXPECT_EQ(pg->pool().options().min_conns, 2) << c.name;
    EXPECT_EQ(pg->pool().options().max_conns, 3) << c.name;
    EXPECT_EQ(pg->pool().options().max_conn_lifetime, std::chrono::minutes(10)) << c.name;
    EXPECT_EQ(pg->pool().options().max_conn_idle_time, std::chrono::minutes(15)) << c.name;
    EXPECT_OK((*db)->CheckState(common::Context::Background())) << c.name;
    EXPECT_EQ(Connections(c.application_name), 2) << c.name;
  }
}

// The client's own text names where it tried; the password stays out of it.
TEST_F(OpenPostgresqlTest, UnreachableServerFailsWithoutThePassword) {
  Config cfg = Entry();
  cfg.port = 1;
  cfg.password = "s3cret";
  auto pool = OpenPostgresqlDB(cfg);
  ASSERT_FALSE(pool.has_value());
  EXPECT_NE(pool.error().text().find("port 1 failed"), std::string::npos) << pool.error().text();
  EXPECT_EQ(pool.error().text().find("s3cret"), std::string::npos) << pool.error().text();
}

// The checks of developers' code on a PostgreSQL data source: statements
// are described, never run.
class PostgresChecksTest : public OpenPostgresqlTest {
 protected:
  void SetUp() override {
    OpenPostgresqlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto db = Open(Entry());
    ASSERT_OK(db);
    db_ = std::move(*db);
  }
  std::unique_ptr<DB> db_;
  common::Context ctx_ = common::Context::Background();
};

TEST_F(PostgresChecksTest, ParseSqlGivesColumnTypesWithoutRunning) {
  Exec("create domain d_amount as int4; create domain d_name as text;"
       "create table side (x int);"
       "create function f_side() returns int language sql as 'insert into side values (1) returning x';");
  auto cols = db_->ParseSql(ctx_,
                            "select 1::int4 a, 2.5::numeric b, 1e0::float8 c, current_date d, now() e, 'k'::text f, "
                            "true g, 'n'::d_name h, 3::d_amount i, f_side() j");
  ASSERT_OK(cols);
  std::vector<std::string> got;
  for (const Column& c : *cols) got.push_back(c.name + ":" + c.type);
  // A domain is reported as its base type.
  EXPECT_EQ(got, (std::vector<std::string>{"a:NUMBER", "b:NUMBER", "c:NUMBER", "d:DATE", "e:DATE", "f:STRING",
                                           "g:STRING", "h:STRING", "i:NUMBER", "j:NUMBER"}));
  EXPECT_EQ(Query("select count(*) from side").value(0, 0), "0") << "described, not run";

  auto none = db_->ParseSql(ctx_, "insert into side values (2)");
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(Query("select count(*) from side").value(0, 0), "0");

  // Several statements cannot be prepared at all: nothing runs.
  auto two = db_->ParseSql(ctx_, "select 1; drop table side");
  ASSERT_FALSE(two.has_value());
  EXPECT_NE(two.error().text().find("cannot insert multiple commands into a prepared statement"), std::string::npos)
      << two.error().text();
  EXPECT_EQ(Query("select count(*) from pg_class where relname = 'side'").value(0, 0), "1");

  auto bad = db_->ParseSql(ctx_, "select nosuch from side");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().text().find("column \"nosuch\" does not exist"), std::string::npos) << bad.error().text();
}

TEST_F(PostgresChecksTest, Checks) {
  struct Case {
    const char* name;
    std::function<common::Status(DB&)> run;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"auth true", [this](DB& d) { return d.ParseAuthFunc(ctx_, "true"); },
       "Auth function must contain login parameter as first argument"},
      {"auth number", [this](DB& d) { return d.ParseAuthFunc(ctx_, "1"); },
       "Auth function must return single boolean parameter"},
      {"auth login compared", [this](DB& d) { return d.ParseAuthFunc(ctx_, "$1 = 'x'"); }, ""},
      {"func text", [this](DB& d) { return d.ParseFuncString(ctx_, "select 'a'::text"); }, ""},
      {"func varchar", [this](DB& d) { return d.ParseFuncString(ctx_, "select 'a'::varchar"); }, ""},
      {"func integer", [this](DB& d) { return d.ParseFuncString(ctx_, "select 1"); },
       "Function must return one string parameter of type TEXT or VARCHAR."},
      {"func two texts", [this](DB& d) { return d.ParseFuncString(ctx_, "select 'a'::text, 'b'::text"); },
       "Function must return one string parameter of type TEXT or VARCHAR."},
      {"bool", [this](DB& d) { return d.ParseSqlBool(ctx_, "1 = 1"); }, ""},
      {"block", [this](DB& d) { return d.ParseBlock(ctx_, "select 1"); }, "not implemented"},
      {"block bool", [this](DB& d) { return d.ParseBlockBool(ctx_, "true"); }, "not implemented"},
      {"exec string", [this](DB& d) -> common::Status {
         auto r = d.ExecBlockString(ctx_, "select 'x'");
         if (!r) return common::Err(r.error());
         return common::Ok();
       }, "not implemented"},
  };
  for (const auto& c : cases) {
    common::Status st = c.run(*db_);
    if (c.error.empty()) {
      EXPECT_OK(st) << c.name;
    } else {
      EXPECT_ERROR_TEXT(st, c.error) << c.name;
    }
  }
  common::Status bad = db_->ParseSqlBool(ctx_, "1 = ");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().pg() != nullptr) << bad.error().text();
}

}  // namespace
}  // namespace dorv::db
