// The body limits of the builder's routes, over the real router served by
// the HTTP server in process: a body over its route's limit is refused
// before it is read, and an error answer quotes no statement of the
// repository's routines.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/http/server.h"
#include "common/testing/server_process.h"
#include "common/testing/status_matchers.h"
#include "dorv/pkg/services/routes.h"
#include "dorv/testing/api_test.h"

namespace dorv::services {
namespace {

using common::testing::HttpAnswer;
using common::testing::LargeRequest;

class BodyLimitsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_ = std::make_unique<common::http::Server>("127.0.0.1:0", *router_);
    ASSERT_OK(server_->Listen());
  }
  void TearDown() override {
    server_.reset();
    ApiTest::TearDown();
  }

  std::unique_ptr<common::http::Server> server_;
};

std::vector<std::pair<std::string, std::string>> JsonFrom(const std::string& cookie,
                                                          const std::string& type = "application/json") {
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", type}};
  if (!cookie.empty()) headers.push_back({"Cookie", "session=" + cookie});
  return headers;
}

TEST_F(BodyLimitsTest, EachRouteRefusesBodiesOverItsLimitUnread) {
  CreateUser("dev", "DEVELOPER");
  const std::string dev = SignIn("dev");
  const std::string boundary = "limits-boundary";
  const std::string part = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\n";
  struct Case {
    const char* name;
    LargeRequest request;
    int status;  // 0: anything but 413, the route's own answer
  };
  // A refused body announced by its head is never sent: the answer comes
  // without it. A chunked one is sent until the server stops reading.
  const Case cases[] = {
      // A sign-in: a few hundred KiB.
      {"sign-in over its limit", {.target = "/ds/login", .length = kSignInBody + 1, .head_only = true}, 413},
      {"sign-in chunked over its limit", {.target = "/ds/login", .length = 4 * kSignInBody, .chunked = true}, 413},
      {"sign-in under its limit",
       {.target = "/ds/login",
        .headers = JsonFrom(""),
        .prefix = R"({"login":"DEV","password":"pw-dev","type":"custom"})",
        .length = kSignInBody - 1024},
       200},
      // A record: 1 MiB, with a session or without.
      {"record over its limit",
       {.target = "/ds/users", .headers = JsonFrom(dev), .length = kRecordBody + 1, .head_only = true}, 413},
      {"record over its limit without a session", {.target = "/ds/users", .length = kRecordBody + 1, .head_only = true},
       413},
      {"record chunked over its limit",
       {.target = "/ds/users", .headers = JsonFrom(dev), .length = 4 * kRecordBody, .chunked = true}, 413},
      {"path of no route over the default", {.target = "/ds/nothing", .length = kRecordBody + 1, .head_only = true},
       413},
      // A page save and an import take more than a record.
      {"page save over its limit",
       {.target = "/ds/pages/1/save", .headers = JsonFrom(dev), .length = kPageSaveBody + 1, .head_only = true}, 413},
      {"page save chunked over its limit",
       {.target = "/ds/pages/1/save", .headers = JsonFrom(dev), .length = 2 * kPageSaveBody, .chunked = true}, 413},
      {"page save over a record's limit",
       {.target = "/ds/pages/1/save", .headers = JsonFrom(dev), .prefix = "{}", .length = 2 * kRecordBody}, 0},
      {"import over its limit",
       {.target = "/ds/app/import", .headers = JsonFrom(dev), .length = kScriptBody + 1, .head_only = true}, 413},
      {"import over a record's limit",
       {.target = "/ds/app/import",
        .headers = JsonFrom(dev, "multipart/form-data; boundary=" + boundary),
        .prefix = part,
        .length = 2 * kRecordBody,
        .fill = 'x'},
       0},
  };
  for (const Case& c : cases) {
    HttpAnswer a = common::testing::HttpLarge(server_->Port(), c.request);
    ASSERT_EQ(a.error, "") << c.name;
    if (c.status == 0) {
      EXPECT_NE(a.status, 413) << c.name << ": " << a.body;
      EXPECT_NE(a.status, 0) << c.name;
    } else {
      EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    }
  }
}

// The repository's own routines fail inside their statements with those
// statements in the error's context; the answer keeps the message, the
// SQLSTATE and the routines' frames, never the statements' text.
TEST_F(BodyLimitsTest, ErrorAnswersQuoteNoStatementOfTheRoutines) {
  CreateUser("dev", "DEVELOPER");
  Exec("create function refuse_builder_session() returns trigger language plpgsql as "
       "$$ begin raise exception 'no new sessions'; end $$");
  Exec("create trigger t_refuse_session before insert on app.t_sessions "
       "for each row execute function refuse_builder_session()");
  HttpAnswer a = common::testing::Http(server_->Port(), {.method = "POST",
                                                         .target = "/ds/login",
                                                         .headers = JsonFrom(""),
                                                         .body = R"({"login":"DEV","password":"pw-dev","type":"custom"})"});
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_NE(a.body.find(R"("title":"no new sessions")"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find(R"("code":"P0001")"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("PL/pgSQL function app.f_create_session("), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find(R"(SQL statement \")"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("insert into"), std::string::npos) << a.body;
}

}  // namespace
}  // namespace dorv::services
