#include "dorv/init/db/db.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace dorv::db
