/*
 * Drives the router from APIMux over a test database holding two pages, and checks status, content
 * type and body of the script and style routes. Requests are built in memory and passed straight
 * to the router, so no HTTP server or socket takes part. A separate test without a database covers
 * the copying of address headers into a session.
 */
#include "muro/pkg/service/mux.h"

#include <gtest/gtest.h>

#include "common/http/message.h"
#include "common/http/router.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/session/session.h"

namespace muro::service {
namespace {

using common::http::Request;
using common::http::Response;

class MuxTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or fatal failure in the base's SetUp returns only from that call, so it has to be
    // checked before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Page 12's script holds quotes and angle brackets, which would show any escaping on the way
    // out; page 13 has null for both texts.
    Exec("insert into page.t_pages (id, page_num, page_name, page_mode, javascript_code, inline_css) values"
         " ('00000000-0000-4000-8000-000000000012', 12, 'Orders', 'NORMAL', 'alert(\"<x>\");', 'p { color: red }'),"
         " ('00000000-0000-4000-8000-000000000013', 13, 'Empty', 'NORMAL', null, null)");
    auto pool = common::pg::Pool::Open(common::Context::Background(), "dbname=" + dbname() + " pool_max_conns=2");
    ASSERT_OK(pool);
    pool_ = std::move(*pool);
    router_ = APIMux(pool_.get(), &runtime_);
    ASSERT_OK(router_->Check());
  }
  void TearDown() override {
    // The router goes first because its handlers hold a plain pointer to the pool.
    router_.reset();
    pool_.reset();
    DatabaseTest::TearDown();
  }
  // Splits the target at the first '?': "/a?x=1" gives path "/a" and query "x=1". Without one, `q`
  // is npos and substr takes the whole target as the path.
  Response Serve(const std::string& method, const std::string& target) {
    Request req;
    req.method = method;
    req.target = target;
    auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    Response resp;
    router_->Serve(req, resp);
    return resp;
  }
  const Runtime runtime_;  // the script routes need none of its parts
  std::unique_ptr<common::pg::Pool> pool_;
  std::unique_ptr<common::http::Router> router_;
};

TEST_F(MuxTest, PageScriptsAndStyles) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    int status;
    // Not compared when empty, as in the 405 and 301 rows.
    std::string content_type;
    std::string body;  // checked when not "*"
  } cases[] = {
      {"script as stored", "GET", "/muro/content-scripts/12.js", 200, "application/x-javascript", "alert(\"<x>\");"},
      {"style as stored", "GET", "/muro/content-styles/12.css", 200, "text/css", "p { color: red }"},
      {"page without script", "GET", "/muro/content-scripts/13.js", 200, "application/x-javascript", ""},
      {"page without style", "GET", "/muro/content-styles/13.css", 200, "text/css", ""},
      {"no such page", "GET", "/muro/content-scripts/99.js", 500, "text/plain; charset=utf-8",
       "{\"code\":500,\"errors\":[{\"title\":\"no rows in result set\"}]}\n"},
      {"page number that is no number", "GET", "/muro/content-styles/abc.css", 500, "text/plain; charset=utf-8", "*"},
      {"other method", "POST", "/muro/content-scripts/12.js", 405, "", "*"},
      {"trailing slash", "GET", "/muro/content-scripts/12.js/", 301, "", ""},
      {"unknown path", "GET", "/muro/nothing", 404, "text/plain; charset=utf-8", "404 page not found\n"},
  };
  for (const auto& c : cases) {
    Response resp = Serve(c.method, c.target);
    EXPECT_EQ(resp.status, c.status) << c.name;
    if (!c.content_type.empty()) {
      EXPECT_EQ(resp.headers.Get("Content-Type"), c.content_type) << c.name;
    }
    if (c.body != "*") {
      EXPECT_EQ(resp.body, c.body) << c.name;
    }
  }
  // The table has no column for Location, so the redirect's target is checked here.
  EXPECT_EQ(Serve("GET", "/muro/content-scripts/12.js/").headers.Get("Location"), "/muro/content-scripts/12.js");
}

TEST(ClientAddressTest, HeadersWithoutRegardToCase) {
  Request req;
  req.headers.Add("x-real-ip", "10.0.0.7");
  req.headers.Add("X-Forwarded-For", "1.2.3.4, 10.0.0.7");
  session::Session s;
  // A value already in the session shows that a missing header overwrites it.
  s.Put("CGI_FORWARDED_IP", "stale");
  SetServSessionInfo(s, req);
  EXPECT_EQ(s.Get("CGI_REAL_IP"), "10.0.0.7");
  EXPECT_EQ(s.Get("CGI_FORWARDED_FOR"), "1.2.3.4, 10.0.0.7");
  // Get alone might not tell a removed value from an empty one, so the key's presence is checked
  // first.
  EXPECT_TRUE(s.Has("CGI_FORWARDED_IP"));
  EXPECT_EQ(s.Get("CGI_FORWARDED_IP"), "") << "a missing header gives empty text";
}

}  // namespace
}  // namespace muro::service
