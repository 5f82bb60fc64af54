// The body limits of the runtime's routes, over the real router served by
// the HTTP server in process: a body over its route's limit is refused
// before it is read, under it the route answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/http/server.h"
#include "common/testing/server_process.h"
#include "common/testing/status_matchers.h"
#include "muro/pkg/service/mux.h"
#include "muro/testing/handler_test.h"

namespace muro::service {
namespace {

using common::testing::HttpAnswer;
using common::testing::LargeRequest;

class RouteBodyLimitsTest : public muro::testing::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_ = std::make_unique<common::http::Server>("127.0.0.1:0", *router_,
                                                     common::http::ServerOptions{.body_limit = kUploadLimit});
    ASSERT_OK(server_->Listen());
  }
  void TearDown() override {
    server_.reset();
    HandlerTest::TearDown();
  }

  // The server's upload limit, small enough to send past in a test.
  static constexpr std::uint64_t kUploadLimit = std::uint64_t{16} << 20;
  std::unique_ptr<common::http::Server> server_;
};

std::vector<std::pair<std::string, std::string>> SentWith(const std::string& cookie, const std::string& type) {
  return {{"Cookie", "session=" + cookie}, {"Content-Type", type}};
}

TEST_F(RouteBodyLimitsTest, EachRouteRefusesBodiesOverItsLimitUnread) {
  const std::string cookie = Visit();
  ASSERT_FALSE(cookie.empty());
  const auto json = SentWith(cookie, "application/json");
  const std::string boundary = "limits-boundary";
  const auto form = SentWith(cookie, "multipart/form-data; boundary=" + boundary);
  const std::string page = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"PAGE\"\r\n\r\n10\r\n--" +
                           boundary + "\r\nContent-Disposition: form-data; name=\"P10_FILE\"; filename=\"f.bin\"\r\n" +
                           "Content-Type: application/octet-stream\r\n\r\n";
  struct Case {
    const char* name;
    LargeRequest request;
    int status;  // 0: anything but 413, the route's own answer
  };
  // A refused body announced by its head is never sent: the answer comes
  // without it. A chunked one is sent until the server stops reading.
  const Case cases[] = {
      // An action: a few MiB.
      {"action over its limit",
       {.target = "/muro/callAction", .headers = json, .length = kActionBodyLimit + 1, .head_only = true}, 413},
      {"action chunked over its limit",
       {.target = "/muro/callAction", .headers = json, .length = 2 * kActionBodyLimit, .chunked = true}, 413},
      {"action under its limit",
       {.target = "/muro/callAction",
        .headers = json,
        .prefix = R"({"action":"NO_SUCH_ACTION","data":{}})",
        .length = kActionBodyLimit - 1024},
       0},
      // A submission: the server's upload limit.
      {"submission over the upload limit",
       {.target = "/muro/processPage", .headers = form, .length = kUploadLimit + 1, .head_only = true}, 413},
      {"submission chunked over the upload limit",
       {.target = "/muro/processPage", .headers = form, .prefix = page, .length = 2 * kUploadLimit, .chunked = true},
       413},
      {"submission over an action's limit",
       {.target = "/muro/processPage", .headers = form, .prefix = page, .length = 2 * kActionBodyLimit}, 0},
      // The routes that read no body.
      {"page view with a body", {.method = "GET", .target = "/muro/showPage?page=10", .headers = json,
                                 .length = kNoBodyLimit + 1, .head_only = true}, 413},
      {"logout with a body", {.target = "/muro/logout", .headers = json, .length = kNoBodyLimit + 1}, 413},
      {"path of no route with a body",
       {.target = "/muro/nothing", .headers = json, .length = kNoBodyLimit + 1, .chunked = true}, 413},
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

}  // namespace
}  // namespace muro::service
