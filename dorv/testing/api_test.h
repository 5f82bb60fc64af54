// The base of the handler tests: the builder's real router served in
// process on a fresh repository database per test, with no
// auth_config.json (so the "custom" login is open).
//
//   class ListsTest : public ApiTest { ... };
//   std::string dev = NewUser("dev", "DEVELOPER");   // its session cookie
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/http/router.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "dorv/init/auth/auth.h"
#include "dorv/init/db/db.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/mux.h"
#include "dorv/pkg/user/user.h"

namespace dorv::services {

class ApiTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto pool = common::pg::Pool::Open(ctx_, common::pg::PoolConfig{{{"dbname", dbname()}}, pool_options_});
    ASSERT_OK(pool);
    runtime_.repository = std::move(*pool);
    auto a = auth::Init("/nonexistent/auth_config.json");
    ASSERT_OK(a);
    runtime_.auth = *a;
    BeforeRouter();
    if (HasFatalFailure()) return;
    auto router = APIMux(&runtime_);
    ASSERT_OK(router);
    router_ = std::move(*router);
  }

  // What a fixture puts into the runtime before the router is built.
  virtual void BeforeRouter() {}

  // A builder user with the password "pw-<name>".
  void CreateUser(const std::string& name, const std::string& role) {
    user::UserInfo u{.user_name = name, .password = "pw-" + name, .role = role};
    auto st = user::Create(ctx_, *runtime_.repository, u);
    EXPECT_OK(st);
  }

  // The session cookie of a custom login of `name`; "" if refused.
  std::string SignIn(const std::string& name) {
    auto c = user::Login(ctx_, *runtime_.repository, user::LoginRequest{.login = name, .password = "pw-" + name});
    EXPECT_OK(c);
    return c.value_or("");
  }

  std::string NewUser(const std::string& name, const std::string& role) {
    CreateUser(name, role);
    return SignIn(name);
  }

  // The repository pool's options; a fixture may set them in its
  // constructor.
  common::pg::PoolOptions pool_options_;

  // The builder's pool as it runs (connections that prepare their
  // statements), here of a single connection so that every request shares
  // it; a deadlock fails within seconds instead of the acquire deadline.
  void UseOneConnection() {
    pool_options_.max_conns = 1;
    pool_options_.statement_cache_capacity = db::kRepositoryStatementCache;
    pool_options_.acquire_timeout = std::chrono::seconds(10);
  }
  common::Context ctx_ = common::Context::Background();
  Runtime runtime_;
  std::unique_ptr<common::http::Router> router_;
};

}  // namespace dorv::services
