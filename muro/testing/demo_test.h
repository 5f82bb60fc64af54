// Test support for the end-to-end tests that run the built muro over the
// demo application: a test database holding the repository with the demo
// loaded, a data-source database `<test database>_demo` made from
// repository/demo/datasource (dropped at the end), and reading the session
// cookie an answer sets.
//
//   class MyTest : public muro::testing::DemoTest {};
//   TEST_F(MyTest, X) { ... MuroConfig(..., dbname(), "demo", ds_db()) ... }
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/test_database.h"
#include "muro/testing/server_process.h"

namespace muro::testing {

// The SQL files of `dir` (relative to the muro folder, where the tests run)
// in name order.
inline std::vector<std::string> SqlScripts(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".sql") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) {
    std::ifstream in(f);
    std::stringstream text;
    text << in.rdbuf();
    out.push_back(text.str());
  }
  return out;
}

// The value of the "session" cookie that `a` sets; empty when it sets none.
inline std::string SessionCookieOf(const HttpAnswer& a) {
  for (const std::string& c : a.set_cookies) {
    if (c.rfind("session=", 0) == 0) return c.substr(8, c.find(';') - 8);
  }
  return "";
}

class DemoTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto demo = SqlScripts("../repository/demo");
    ASSERT_FALSE(demo.empty()) << "no repository/demo";
    for (const std::string& script : demo) Exec(script);

    ds_db_ = dbname() + "_demo";
    auto ds = common::testing::PgConnection::CreateEmpty(ds_db_);
    ASSERT_NE(ds, nullptr);
    for (const std::string& script : SqlScripts("../repository/demo/datasource")) {
      auto res = ds->ExecScript(script);
      ASSERT_TRUE(res.ok()) << res.error();
    }
  }

  void TearDown() override {
    if (!ds_db_.empty()) {
      if (auto admin = common::testing::PgConnection::Open("postgres")) {
        admin->ExecScript("drop database if exists \"" + ds_db_ + "\" with (force)");
      }
    }
    DatabaseTest::TearDown();
  }

  // The data-source database's name.
  const std::string& ds_db() const { return ds_db_; }

 private:
  std::string ds_db_;
};

}  // namespace muro::testing
