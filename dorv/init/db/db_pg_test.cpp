// The PostgreSQL opener against the test server.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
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

}  // namespace
}  // namespace dorv::db
