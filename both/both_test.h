// Test support for the tests that drive both servers on one repository: a
// HandlerTest (the runtime's router in process, muro/testing/handler_test.h)
// with the builder's router beside it on the same repository and a
// developer signed in to the builder.
//
// Not thread-safe as a fixture: one object per test. Serve and ServeBuilder
// may run on two threads at once, as the two servers would.
//
//   class SaveTest : public both::testing::BothServersTest {};
//   TEST_F(SaveTest, X) {
//     Response saved = ServeBuilder("POST", "/ds/pages/30/save", R"({"deleted":[...]})");
//     Response shown = Serve("GET", "/muro/showPage?page=30", Visit());
//   }
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/http/message.h"
#include "common/http/router.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "dorv/init/auth/auth.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/mux.h"
#include "dorv/pkg/user/user.h"
#include "muro/testing/handler_test.h"

namespace both::testing {

class BothServersTest : public muro::testing::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto pool = common::pg::Pool::Open(ctx_, common::pg::PoolConfig{{{"dbname", dbname()}}, {}});
    ASSERT_OK(pool);
    builder_.repository = std::move(*pool);
    auto auth = dorv::auth::Init("/nonexistent/auth_config.json");
    ASSERT_OK(auth);
    builder_.auth = *auth;
    auto router = dorv::services::APIMux(&builder_);
    ASSERT_OK(router);
    builder_router_ = std::move(*router);
    ASSERT_OK(dorv::user::Create(
        ctx_, *builder_.repository,
        dorv::user::UserInfo{.user_name = "dev", .password = "pw-dev", .role = "DEVELOPER"}));
    auto cookie = dorv::user::Login(ctx_, *builder_.repository,
                                    dorv::user::LoginRequest{.login = "dev", .password = "pw-dev"});
    ASSERT_OK(cookie);
    developer_ = *cookie;
  }

  void TearDown() override {
    builder_router_.reset();
    builder_ = dorv::Runtime{};
    HandlerTest::TearDown();
  }

  // The builder's answer to `method` `target` with the JSON `body`, sent by
  // the signed-in developer.
  Response ServeBuilder(const std::string& method, const std::string& target, const std::string& body = "") {
    Request req;
    req.method = method;
    req.target = req.path = target;
    req.headers.Add("Cookie", "session=" + developer_);
    req.body = common::http::Body(body);
    Response resp;
    builder_router_->Serve(req, resp);
    return resp;
  }

  // The runtime's answer to a submission (processPage) of `fields`.
  Response Submit(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& cookie) {
    static constexpr const char* kBoundary = "b0thboundary";
    std::string body;
    for (const auto& [name, value] : fields) {
      body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", kBoundary, name, value);
    }
    body += fmt::format("--{}--\r\n", kBoundary);
    Request req;
    req.method = "POST";
    req.target = "/muro/processPage";
    req.headers.Set("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
    req.body = common::http::Body(body);
    return Serve(req, cookie);
  }

  // True once `waiting` sessions of the database `db` wait for a lock, or
  // `done` holds; false when neither comes within a minute, which only a
  // hang takes.
  bool WaitsOrDone(const std::string& db, int waiting, const std::atomic<bool>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string count =
        "select count(*) from pg_stat_activity where datname = current_database() and wait_event_type = 'Lock'";
    while (!done && std::stoi(ValueIn(db, count)) < waiting) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  dorv::Runtime builder_;
  std::unique_ptr<common::http::Router> builder_router_;
  std::string developer_;
};

}  // namespace both::testing
