// The OpenID Connect login end to end against the test provider
// (scripts/oidc-provider, started by oidc_up): the page submission sends
// the browser to the provider, the test follows the provider's redirects as
// a browser would (curl with a cookie jar), then calls the callback with the
// state and code it got back.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/auth/schemes.h"
#include "common/http/url.h"
#include "common/json/value.h"
#include "common/oidc/oidc.h"
#include "common/testing/env.h"
#include "muro/pkg/auth/auth.h"
#include "muro/pkg/auth/oidc_authenticator.h"
#include "muro/testing/handler_test.h"

namespace muro::service {
namespace {

using common::testing::Env;
using common::testing::Shell;

constexpr const char* kBoundary = "b0undary";
constexpr const char* kAuthId = "50000000-0000-4000-8000-00000000000a";

class OidcCallbackTest : public muro::testing::HandlerTest {
 protected:
  void SetUp() override {
    issuer_ = Env("MURO_TEST_OIDC_ISSUER");
    ca_ = Env("MURO_TEST_OIDC_CA");
    if (issuer_.empty()) GTEST_SKIP() << "MURO_TEST_OIDC_ISSUER is not set (scripts/test starts the provider)";
    HandlerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto schemes = std::make_shared<common::auth::AuthSchemes>();
    auto c = std::make_shared<common::auth::OidcConfig>();
    c->name = "idp";
    c->issuer = issuer_;
    c->pkce = true;
    c->introspection_interval = 30;
    c->client_options = {.id = "muro", .secret = "muro-secret", .redirect_uri = issuer_ + "/landing"};
    schemes->oidc["idp"] = c;
    runtime_.auth_schemes = schemes;
    runtime_.oidc = std::make_shared<common::oidc::RelyingParty>(common::oidc::Options{.http = {.ca_file = ca_}});
    runtime_.authenticators = std::make_shared<auth::Plugins>();
    auth::InstallOidc(runtime_);
    Exec(fmt::format(
        "delete from app.t_authentications;"
        "insert into app.t_auth_list (id, auth_name, auth_type) values (900, 'idp', 'OIDC');"
        "insert into app.t_authentications (id, id_page, auth_seq, auth_name, auth_type, id_source, id_list,"
        " post_login_func, input_params, output_params)"
        " values ('{}', '00000000-0000-4000-8000-000000000001', 1, 'sso', 'OIDC', {}, 900,"
        " 'select upper($1::text)', '{{APP_USER}}', '{{LOGIN_NAME}}');",
        kAuthId, source_));
  }

  // Submits page 1 for the session of `cookie`: the address of the provider.
  std::string StartLogin(const std::string& cookie) {
    Request req;
    req.method = "POST";
    req.target = "/muro/processPage";
    req.headers.Set("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
    req.body = common::http::Body(
        fmt::format("--{0}\r\nContent-Disposition: form-data; name=\"PAGE\"\r\n\r\n1\r\n--{0}--\r\n", kBoundary));
    Response resp = Serve(req, cookie);
    EXPECT_EQ(resp.status, 200) << resp.body;
    auto doc = common::json::Parse(resp.body);
    const common::json::Value* link =
        doc ? doc->Find("data") != nullptr ? doc->Find("data")->Find("redirect") : nullptr : nullptr;
    link = link != nullptr ? link->Find("link") : nullptr;
    return link != nullptr && link->GetString() != nullptr ? *link->GetString() : "";
  }

  // Signs `user` in at the provider and gives the query (code, state) of
  // the address it sends the browser back to.
  common::http::Values AtProvider(const std::string& url, const std::string& user) {
    const std::string jar = ::testing::TempDir() + "/oidc_jar_" + std::to_string(++logins_);
    const std::string landing =
        Shell(fmt::format("curl -s --cacert '{}' -c '{}' -b '{}' -L -o /dev/null -w '%{{url_effective}}' '{}&login_hint={}'",
                        ca_, jar, jar, url, user));
    auto q = landing.find('?');
    return common::http::ParseQuery(q == std::string::npos ? "" : landing.substr(q + 1));
  }

  Response Callback(const std::string& state, const std::string& code, const std::string& cookie) {
    return Serve("GET",
                 "/muro/auth/openid_connect/callback?state=" + common::http::QueryEscape(state) +
                     "&code=" + common::http::QueryEscape(code),
                 cookie);
  }

  // A signed-in session of alice: its cookie.
  std::string SignIn() {
    const std::string pre = Visit();
    common::http::Values back = AtProvider(StartLogin(pre), "alice");
    Response resp = Callback(back.Get("state"), back.Get("code"), pre);
    EXPECT_EQ(resp.status, 200) << resp.body;
    return CookieOf(resp);
  }

  std::string Row(const std::string& cookie, const std::string& column) {
    auto r = Query(fmt::format("select coalesce({}::text, '<null>') from app.t_oidc_sessions where session_id = $1",
                               column),
                   {SessionId(cookie)});
    return r.ok() && r.rows() == 1 ? r.value(0, 0) : "<none>";
  }

  // Waits (at most 10 s) until the row's column is no longer `was`.
  std::string AwaitChange(const std::string& cookie, const std::string& column, const std::string& was) {
    for (int i = 0; i < 100; ++i) {
      std::string now = Row(cookie, column);
      if (now != was) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return was;
  }

  std::string issuer_, ca_;
  int logins_ = 0;
};

// A full login: the new session with its values and token row; the state
// used once.
TEST_F(OidcCallbackTest, SignsInThroughTheProvider) {
  const std::string pre = Visit();
  const std::string url = StartLogin(pre);
  ASSERT_EQ(url.rfind(issuer_ + "/openid-connect/auth?", 0), 0u) << url;
  EXPECT_EQ(Value(pre, "OIDC_AUTH_ID"), kAuthId);
  EXPECT_EQ(Value(pre, "OIDC_PKCE").size(), 64u);
  common::http::Values back = AtProvider(url, "alice");
  ASSERT_FALSE(back.Get("code").empty());
  EXPECT_EQ(back.Get("state"), Value(pre, "OIDC_STATE"));

  Response resp = Callback(back.Get("state"), back.Get("code"), pre);
  ASSERT_EQ(resp.status, 200) << resp.body;
  EXPECT_NE(resp.body.find(R"("redirect":{)"), std::string::npos) << resp.body;
  const std::string fresh = CookieOf(resp);
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(Value(fresh, "APP_USER"), "alice");
  EXPECT_EQ(Value(fresh, "APP_USER_GROUPS"), "g1,G2");
  EXPECT_EQ(Value(fresh, "LOGIN_NAME"), "ALICE");  // the post-login function's output
  EXPECT_EQ(Row(fresh, "provider"), "idp");
  EXPECT_EQ(Row(fresh, "introspect_interval"), "30 seconds");
  EXPECT_EQ(Row(fresh, "roles"), "{r1}");
  EXPECT_EQ(Row(fresh, "is_active"), "true");
  EXPECT_NE(Row(fresh, "expires_at"), "<null>");
  // The pre-login session no longer holds the login's values.
  EXPECT_EQ(Value(pre, "OIDC_STATE"), "<none>");
  EXPECT_EQ(Value(pre, "OIDC_PKCE"), "<none>");

  // The same callback again: refused before the provider is asked.
  Response replay = Callback(back.Get("state"), back.Get("code"), pre);
  EXPECT_EQ(replay.status, 401);
  EXPECT_NE(replay.body.find("Not Authorized"), std::string::npos) << replay.body;
}

TEST_F(OidcCallbackTest, RefusedCallbacks) {
  const std::string pre = Visit();
  common::http::Values back = AtProvider(StartLogin(pre), "alice");
  const std::string sessions = "select count(*) from app.t_sessions where user_name = 'alice'";
  struct Case {
    const char* name;
    std::string state, code, cookie;
    int status;
    std::string body_has;
  } cases[] = {
      {"no state", "", back.Get("code"), pre, 500, "No state provided"},
      {"no code", back.Get("state"), "", pre, 500, "No authorization code provided"},
      {"no cookie", back.Get("state"), back.Get("code"), "", 401, "http: named cookie not present"},
      {"wrong state", "forged", back.Get("code"), pre, 401, "Not Authorized"},
  };
  for (const Case& c : cases) {
    Response resp = Callback(c.state, c.code, c.cookie);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(c.body_has), std::string::npos) << c.name << ": " << resp.body;
  }
  // A code the provider refuses (a second login's state, a made-up code).
  const std::string again = Visit();
  common::http::Values second = AtProvider(StartLogin(again), "alice");
  Response refused = Callback(second.Get("state"), "not-a-code", again);
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_NE(refused.body.find("Error exchange code grant to token"), std::string::npos) << refused.body;
  EXPECT_EQ(ValueIn(dbname(), sessions), "0");
}

// A token about to expire is refreshed by the next page view; a token the
// provider has revoked is found inactive at the next introspection, and the
// session is refused from then on.
TEST_F(OidcCallbackTest, TokenUpkeep) {
  const std::string cookie = SignIn();
  ASSERT_FALSE(cookie.empty());
  const std::string first = Row(cookie, "access_token");
  Exec(fmt::format("update app.t_oidc_sessions set expires_at = now() + interval '5 seconds' where session_id = {}",
                   SessionId(cookie)));
  Response view = Serve("GET", "/muro/showPage?page=10", cookie);
  EXPECT_EQ(view.status, 200) << view.body;
  EXPECT_NE(AwaitChange(cookie, "access_token", first), first);
  EXPECT_EQ(Row(cookie, "is_active"), "true");

  const std::string token = Opened(Row(cookie, "access_token"));
  Shell(fmt::format("curl -s --cacert '{}' -u muro:muro-secret -d 'token={}' '{}/openid-connect/revoke'", ca_, token,
                  issuer_));
  Exec(fmt::format("update app.t_oidc_sessions set introspect_at = now() - interval '1 hour' where session_id = {}",
                   SessionId(cookie)));
  Serve("GET", "/muro/showPage?page=10", cookie);
  EXPECT_EQ(AwaitChange(cookie, "is_active", "true"), "false");
  // Every handler refuses the session now: the page view starts anew.
  Response after = Serve("GET", "/muro/showPage?page=10", cookie);
  EXPECT_NE(CookieOf(after), "");
}

// The page view's refresh is a task of the runtime's upkeep: once that has
// no task running, the tokens are new.
TEST_F(OidcCallbackTest, TheRuntimeOwnsThePageViewsUpkeep) {
  const std::string cookie = SignIn();
  ASSERT_FALSE(cookie.empty());
  const std::string first = Row(cookie, "access_token");
  Exec(fmt::format("update app.t_oidc_sessions set expires_at = now() + interval '5 seconds' where session_id = {}",
                   SessionId(cookie)));
  EXPECT_EQ(Serve("GET", "/muro/showPage?page=10", cookie).status, 200);
  runtime_.upkeep->Wait();
  EXPECT_NE(Row(cookie, "access_token"), first);
}

// The logout ends the refresh token at the provider too.
TEST_F(OidcCallbackTest, LogoutEndsTheProviderSession) {
  const std::string cookie = SignIn();
  ASSERT_FALSE(cookie.empty());
  const std::string stored = Row(cookie, "refresh_token");
  ASSERT_NE(stored, "<null>");
  const std::string refresh = Opened(stored);
  ASSERT_NE(refresh, "<sealed otherwise>");
  EXPECT_EQ(stored.find(refresh), std::string::npos) << "the row keeps the token sealed";
  Response out = Serve("GET", "/muro/logout", cookie);
  EXPECT_EQ(out.status, 200) << out.body;
  auto again = runtime_.oidc->RefreshToken(ctx_, "idp", runtime_.auth_schemes->oidc.at("idp").get(), refresh);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(common::oidc::ErrInvalidToken())) << again.error().text();
}

}  // namespace
}  // namespace muro::service
