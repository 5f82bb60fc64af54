// Test support for the route handlers in process: HandlerTest serves
// requests through the server's router on a repository database of its own
// per test, with the pages of testdata/show_page.sql on the data source
// "main" (see muro/init/ds/test_fixture.h for the databases).
//
// Not thread-safe: one fixture object per test.
//
//   class SubmitTest : public muro::testing::HandlerTest {};
//   TEST_F(SubmitTest, X) {
//     std::string cookie = Visit();
//     Response resp = Serve("GET", "/muro/showPage?page=10", cookie);
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/http/message.h"
#include "common/http/router.h"
#include "common/oidc/token_cipher.h"
#include "common/oidc/upkeep.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/test_fixture.h"
#include "muro/kinds.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/service/mux.h"
#include "muro/pkg/session/session.h"
#include "muro/testing/show_page_rows.h"

namespace muro::testing {

class HandlerTest : public ds::dstest::DsTest {
 protected:
  using Request = common::http::Request;
  using Response = common::http::Response;

  void SetUp() override {
    DsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    runtime_.kinds = std::make_shared<component::Kinds>();
    ASSERT_OK(muro::RegisterKinds(*runtime_.kinds));
    auto cipher = common::oidc::TokenCipher::FromText(kTokenKey);
    ASSERT_OK(cipher);
    runtime_.token_cipher = std::make_shared<const common::oidc::TokenCipher>(*cipher);
    runtime_.upkeep = std::make_shared<common::oidc::TokenUpkeep>();
    source_ = Register(ds::dstest::SourceRow("main"), Ds1());
    ASSERT_GT(source_, 0);
    const std::string rows = ShowPageRows(std::to_string(source_));
    ASSERT_FALSE(rows.empty()) << "no testing/testdata/show_page.sql";
    Exec(rows);
    router_ = service::APIMux(repo_.get(), &runtime_);
  }

  void TearDown() override {
    router_.reset();
    runtime_.upkeep.reset();  // its tasks use the repository pool, which goes next
    DsTest::TearDown();
  }

  // Serves `req` (path and query taken from its target).
  Response Serve(Request& req, const std::string& cookie = "") {
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.raw_query = req.target.substr(q + 1);
    if (!cookie.empty()) req.headers.Add("Cookie", "session=" + cookie);
    Response resp;
    router_->Serve(req, resp);
    return resp;
  }

  Response Serve(const std::string& method, const std::string& target, const std::string& cookie = "") {
    Request req;
    req.method = method;
    req.target = target;
    return Serve(req, cookie);
  }

  // The runtime's answer to the action `body` (POST /muro/callAction, JSON).
  Response CallAction(const std::string& body, const std::string& cookie) {
    Request req;
    req.method = "POST";
    req.target = "/muro/callAction";
    req.headers.Set("Content-Type", "application/json");
    req.body = common::http::Body(body);
    return Serve(req, cookie);
  }

  // The cookie value a response sets, or empty text.
  static std::string CookieOf(const Response& resp) {
    std::string h = resp.headers.Get("Set-Cookie");
    if (h.rfind("session=", 0) != 0) return "";
    return h.substr(8, h.find(';') - 8);
  }

  // A fresh anonymous session's cookie, from a first visit of page 10.
  std::string Visit() {
    Response resp = Serve("GET", "/muro/showPage?page=10");
    EXPECT_EQ(resp.status, 200) << resp.body;
    return CookieOf(resp);
  }

  std::string SessionId(const std::string& cookie) {
    auto r = Query("select id from app.t_sessions where cookie_value = app.f_cookie_hash($1)", {cookie});
    return r.ok() && r.rows() == 1 ? r.value(0, 0) : "";
  }

  // The stored value of `name`, or "<none>".
  std::string Value(const std::string& cookie, const std::string& name) {
    auto r = Query(
        "select coalesce(v.item_value, '') from app.t_session_values v join app.t_sessions s on s.id = v.id_session "
        "where s.cookie_value = app.f_cookie_hash($1) and v.item_name = $2",
        {cookie, name});
    return r.ok() && r.rows() > 0 ? r.value(0, 0) : "<none>";
  }

  std::string Salt(const std::string& cookie) {
    RequestScope rq{ctx_};
    auto s = session::GetSession(rq, cookie, *repo_);
    EXPECT_OK(s);
    return s ? (*s)->salt : "";
  }

  // The stored form of an OpenID Connect token, sealed with the tests' key.
  std::string Sealed(std::string_view token) {
    auto s = runtime_.token_cipher->Seal(token);
    EXPECT_OK(s);
    return s ? *s : "";
  }

  // The token of a stored value, or "<sealed otherwise>".
  std::string Opened(const std::string& stored) {
    auto s = runtime_.token_cipher->Open(stored);
    return s ? *s : "<sealed otherwise>";
  }

  // Runs `rows`, SQL that names the tests' data source as "${SOURCE}".
  void ExecWithSource(std::string rows) {
    for (size_t at; (at = rows.find("${SOURCE}")) != std::string::npos;) rows.replace(at, 9, std::to_string(source_));
    Exec(rows);
  }

  // The token key of the tests' runtime.
  static constexpr const char* kTokenKey = "6d75726f2d746573742d6b65792d6e6f742d666f722d70726f64756374696f6e";

  int source_ = 0;
  std::unique_ptr<common::http::Router> router_;
};

}  // namespace muro::testing
