// OpenID Connect sign-in to the builder end to end against the test
// provider (scripts/oidc-provider, started by oidc_up): the login route
// sends the browser to the provider, the test follows the provider's
// redirects as a browser would (curl with a cookie jar) and calls the
// callback with the state and code it got back and the cookies the start
// set.
#include "dorv/pkg/services/oidc.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/http/url.h"
#include "common/json/value.h"
#include "common/oidc/oidc.h"
#include "common/oidc/token_cipher.h"
#include "common/oidc/upkeep.h"
#include "common/testing/env.h"
#include "common/testing/status_matchers.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/testing/sign_in_test.h"

namespace dorv::services {
namespace {

using common::testing::Env;
using common::testing::Shell;

// 64 hex digits, a fixed token key for these tests. It has to be in the environment before
// InitOidc runs, which refuses a configured "oidc" scheme without a key.
constexpr const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Runs without the test provider: the issuer in the configuration is a mere placeholder address,
// and InitOidc succeeds with it once a key is set.
TEST(InitOidcTest, AnOidcSchemeNeedsTheTokenKey) {
  const std::string path = ::testing::TempDir() + "/auth_config_init_oidc.json";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(R"([{"name":"idp","type":"oidc","enabled":true,"options":{"issuer":"https://127.0.0.1:1"}}])", f);
  std::fclose(f);
  auto a = auth::Init(path);
  ASSERT_OK(a);
  // Both variables are saved because they are changed below and the environment is shared with the
  // other tests of the process.
  const std::string key = Env("MURO_TOKEN_KEY"), file = Env("MURO_TOKEN_KEY_FILE");
  ::unsetenv("MURO_TOKEN_KEY");
  ::unsetenv("MURO_TOKEN_KEY_FILE");
  Runtime rt;
  rt.auth = *a;
  auto st = InitOidc(rt);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().text().starts_with("an OpenID Connect scheme needs the token key: set MURO_TOKEN_KEY"))
      << st.error().text();
  ::setenv("MURO_TOKEN_KEY", kKey, 1);
  // A second runtime, so that the success does not build on anything the refused call left behind.
  Runtime with_key;
  with_key.auth = *a;
  EXPECT_TRUE(InitOidc(with_key).has_value());
  EXPECT_NE(with_key.token_cipher, nullptr);
  // The test has set MURO_TOKEN_KEY, so it must be unset again if it was empty before.
  // MURO_TOKEN_KEY_FILE was merely removed and needs putting back only when it had a value.
  if (key.empty()) ::unsetenv("MURO_TOKEN_KEY"); else ::setenv("MURO_TOKEN_KEY", key.c_str(), 1);
  if (!file.empty()) ::setenv("MURO_TOKEN_KEY_FILE", file.c_str(), 1);
}

// Fixture for sign-ins at the test provider. StartLogin, AtProvider and Callback are the three
// legs of a sign-in and SignIn runs them in that order; tests that need to interfere between the
// legs call them one by one. Row, Opened and SetRow read and change the session's token row
// directly, and Request sends a guarded request and waits for the upkeep it started.
class OidcSignInTest : public SignInTest {
 protected:
  void SetUp() override {
    // Issuer, CA file and key are set before SignInTest::SetUp runs, because Config and
    // BeforeRouter depend on them.
    issuer_ = Env("MURO_TEST_OIDC_ISSUER");
    ca_ = Env("MURO_TEST_OIDC_CA");
    if (issuer_.empty()) GTEST_SKIP() << "MURO_TEST_OIDC_ISSUER is not set (scripts/test starts the provider)";
    ::setenv("MURO_TOKEN_KEY", kKey, 1);
    SignInTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked again here.
    if (IsSkipped() || HasFatalFailure()) return;
    // alice is the one user created here. bob can sign in at the provider too but is unknown to
    // the builder, which RefusedCallbacks relies on.
    CreateUser("alice", "DEVELOPER");
  }

  std::string Config() override {
    // "idp" uses PKCE and is introspected every 30 seconds, "plain" does neither. The redirect
    // address lies on the provider's own host, so curl ends there with code and state in the query
    // and the test calls the builder's callback itself.
    auto scheme = [this](const char* name, bool pkce, int interval) {
      return fmt::format(
          R"({{"name":"{}","type":"oidc","enabled":true,"options":{{"issuer":"{}","pkce":{},)"
          R"("introspection_interval":{},"client_options":{{"id":"muro","secret":"muro-secret",)"
          R"("redirect_uri":"{}/landing"}}}}}})",
          name, issuer_, pkce, interval, issuer_);
    };
    return "[" + scheme("idp", true, 30) + "," + scheme("plain", false, 0) + "]";
  }

  void BeforeRouter() override {
    SignInTest::BeforeRouter();
    if (HasFatalFailure()) return;
    // The CA file makes the relying party accept the provider's certificate; Logout below drops it
    // to get a provider that cannot be reached.
    auto st = InitOidc(runtime_, common::oidc::Options{.http = {.ca_file = ca_}});
    ASSERT_OK(st);
  }

  void TearDown() override {
    // Tasks still running use the runtime and the database, so they are waited for before the base
    // class takes these down. upkeep is null when SetUp skipped, since TearDown runs even then.
    if (runtime_.upkeep) runtime_.upkeep->Wait();
    SignInTest::TearDown();
  }

  struct Start {
    BrowserAnswer answer;
    std::string url;
    std::string cookies;  // what the browser sends back to /ds
  };

  // Plays the browser's part: the provider's address is taken from the answer's "data" and the
  // cookies are turned into a request header. On an unexpected answer `url` stays empty, so
  // callers check the status or the code they get back.
  Start StartLogin(const std::string& scheme) {
    Start s;
    s.answer = Post(fmt::format(R"({{"name":"{}","type":"oidc"}})", scheme));
    auto doc = common::json::Parse(s.answer.body);
    const common::json::Value* data = doc ? doc->Find("data") : nullptr;
    if (data != nullptr && data->GetString() != nullptr) s.url = *data->GetString();
    s.cookies = "OIDC_STATE=" + s.answer.Cookie("OIDC_STATE");
    // A scheme without PKCE answers with an emptied cookie, which a browser would not send back.
    if (!s.answer.Cookie("OIDC_PKCE").empty()) s.cookies += "; OIDC_PKCE=" + s.answer.Cookie("OIDC_PKCE");
    return s;
  }

  // Signs `user` in at the provider: the query (code, state) of the address
  // it sends the browser back to.
  common::http::Values AtProvider(const std::string& url, const std::string& user) {
    // A new jar for each login, named by database and counter, keeps the provider's cookies of an
    // earlier sign-in from deciding who is signed in now.
    const std::string jar = ::testing::TempDir() + "/dorv_oidc_jar_" + dbname() + std::to_string(++logins_);
    // curl follows the redirects and prints the address it ended at, which holds the provider's
    // answer; the page itself is thrown away. login_hint names the user to the provider.
    const std::string landing = Shell(
        fmt::format("curl -s --cacert '{}' -c '{}' -b '{}' -L -o /dev/null -w '%{{url_effective}}' '{}&login_hint={}'",
                    ca_, jar, jar, url, user));
    // Without a query the result is empty, so a failed sign-in shows up as an empty code.
    auto q = landing.find('?');
    return common::http::ParseQuery(q == std::string::npos ? "" : landing.substr(q + 1));
  }

  BrowserAnswer Callback(const std::string& state, const std::string& code, const std::string& cookies) {
    return Serve("GET",
                 "/ds/auth/openid_connect/callback?state=" + common::http::QueryEscape(state) +
                     "&code=" + common::http::QueryEscape(code),
                 cookies);
  }

  // A signed-in session of `user` at `scheme`: its cookie.
  std::string SignIn(const std::string& scheme = "idp", const std::string& user = "alice") {
    Start s = StartLogin(scheme);
    common::http::Values back = AtProvider(s.url, user);
    BrowserAnswer a = Callback(back.Get("state"), back.Get("code"), s.cookies);
    // Not fatal, as this function returns a value; callers assert that the cookie is not empty.
    EXPECT_EQ(a.status, 200) << a.body;
    return a.Cookie("session");
  }

  std::string Row(const std::string& cookie, const std::string& column) {
    auto r = Query(fmt::format("select coalesce({}::text, '<null>') from app.t_oidc_sessions where session_id = $1",
                               column),
                   {SessionId(cookie)});
    return r.ok() && r.rows() == 1 ? r.value(0, 0) : "<none>";
  }

  // The marker stands for text that the runtime's cipher cannot open, so a comparison fails
  // visibly instead of ending the test.
  std::string Opened(const std::string& stored) {
    auto clear = runtime_.token_cipher->Open(stored);
    return clear ? *clear : "<sealed otherwise>";
  }

  // `assignment` is plain SQL. The tests use it to move expiry and introspection times, so a task
  // falls due without waiting for it.
  void SetRow(const std::string& cookie, const std::string& assignment) {
    Exec(fmt::format("update app.t_oidc_sessions set {} where session_id = {}", assignment, SessionId(cookie)));
  }

  // One guarded request of the session, then its tasks to their end.
  int Request(const std::string& cookie) {
    // The status is that of the request itself, which does not wait for the task it starts. What
    // the task did shows in the row after Wait and in the status of the next Request.
    const int status = Serve("GET", "/ds/users/current", "session=" + cookie).status;
    runtime_.upkeep->Wait();
    return status;
  }

  std::string issuer_, ca_;
  int logins_ = 0;
};

TEST_F(OidcSignInTest, SignsInThroughTheProvider) {
  Start s = StartLogin("idp");
  ASSERT_EQ(s.answer.status, 303) << s.answer.body;
  ASSERT_TRUE(s.url.starts_with(issuer_ + "/openid-connect/auth?")) << s.url;
  const std::string state = s.answer.Cookie("OIDC_STATE");
  // The cookie is a 64-character state, a dot and the scheme name, so "idp" gives 68 characters in
  // all.
  ASSERT_EQ(state, state.substr(0, 64) + ".idp");
  EXPECT_NE(s.url.find("state=" + state.substr(0, 64)), std::string::npos) << s.url;
  EXPECT_EQ(s.answer.Cookie("OIDC_PKCE").size(), 64u);
  std::string whole;
  s.answer.Cookie("OIDC_STATE", &whole);
  EXPECT_NE(whole.find("HttpOnly"), std::string::npos) << whole;
  EXPECT_NE(whole.find("SameSite=Lax"), std::string::npos) << whole;

  common::http::Values back = AtProvider(s.url, "alice");
  ASSERT_FALSE(back.Get("code").empty());
  // A forged state is refused before the provider is asked: the code stays
  // good for the real callback.
  BrowserAnswer forged = Callback(std::string(64, 'f'), back.Get("code"), s.cookies);
  EXPECT_EQ(forged.status, 500);
  EXPECT_NE(forged.body.find("No state provided"), std::string::npos) << forged.body;

  // The forged answer has already cleared the cookies, but the fixture sends what it is given, so
  // the same ones can be used again for the real callback.
  BrowserAnswer a = Callback(back.Get("state"), back.Get("code"), s.cookies);
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string cookie = a.Cookie("session", &whole);
  ASSERT_EQ(cookie.size(), 64u) << whole;
  EXPECT_EQ(a.body, R"({"code":200,"data":")" + cookie + R"("})");
  EXPECT_NE(whole.find("Path=/ds"), std::string::npos) << whole;
  EXPECT_NE(whole.find("HttpOnly"), std::string::npos) << whole;
  for (const char* name : {"OIDC_STATE", "OIDC_PKCE"}) {
    a.Cookie(name, &whole);
    EXPECT_NE(whole.find("Max-Age=0"), std::string::npos) << name << ": " << whole;
  }
  EXPECT_EQ(SessionValue(cookie, "APP_USER_GROUPS"), "g1,G2");
  EXPECT_EQ(Row(cookie, "provider"), "idp");
  EXPECT_EQ(Row(cookie, "introspect_interval"), "30 seconds");
  EXPECT_EQ(Row(cookie, "is_active"), "true");
  const std::string stored = Row(cookie, "access_token");
  // The two checks on `clear` give the search below its meaning: it must look for a real token,
  // not for an empty string or the marker for text that did not open.
  const std::string clear = Opened(stored);
  EXPECT_FALSE(clear.empty());
  EXPECT_NE(clear, "<sealed otherwise>");
  EXPECT_EQ(stored.find(clear), std::string::npos) << "the row keeps the token sealed";
  EXPECT_EQ(Request(cookie), 200);

  // The browser has dropped the state: the callback again finds none.
  BrowserAnswer again = Callback(back.Get("state"), back.Get("code"), "");
  EXPECT_EQ(again.status, 500);
  EXPECT_NE(again.body.find("No state provided"), std::string::npos) << again.body;
}

TEST_F(OidcSignInTest, RefusedCallbacks) {
  Start s = StartLogin("plain");
  ASSERT_EQ(s.answer.status, 303) << s.answer.body;
  std::string whole;
  s.answer.Cookie("OIDC_PKCE", &whole);
  EXPECT_NE(whole.find("Max-Age=0"), std::string::npos) << "no verifier without PKCE: " << whole;
  common::http::Values back = AtProvider(s.url, "bob");
  // One code serves all cases. The first four are refused before the exchange, so it is still
  // unused when the last one redeems it; a case that reaches the provider must therefore stay at
  // the end.
  struct Case {
    const char* name;
    std::string state, code, cookies;
    int status;
    std::string body;
  } cases[] = {
      {"no state", "", back.Get("code"), s.cookies, 500, R"({"code":500,"errors":[{"title":"No state provided"}]})"},
      {"no state cookie", back.Get("state"), back.Get("code"), "", 500,
       R"({"code":500,"errors":[{"title":"No state provided"}]})"},
      {"state cookie without scheme", back.Get("state"), back.Get("code"), "OIDC_STATE=" + back.Get("state"), 500,
       R"({"code":500,"errors":[{"title":"No state provided"}]})"},
      {"no code", back.Get("state"), "", s.cookies, 500,
       R"({"code":500,"errors":[{"title":"No authorization code provided"}]})"},
      // bob is no builder user: no session, no token row.
      {"no builder user", back.Get("state"), back.Get("code"), s.cookies, 500,
       R"({"code":500,"errors":[{"title":"Error creating session","detail":"user have not access"}]})"},
  };
  for (const Case& c : cases) {
    BrowserAnswer a = Callback(c.state, c.code, c.cookies);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    // The expected bodies leave out the newline that ends an error envelope.
    EXPECT_EQ(a.body, c.body + "\n") << c.name;
    EXPECT_EQ(a.Cookie("session"), "") << c.name;
  }
  EXPECT_EQ(Sessions("BOB"), "0");
  // Checked as well as the session count, so that no token row is left without its session.
  EXPECT_EQ(Query("select count(*) from app.t_oidc_sessions").value(0, 0), "0");
}

// A token about to expire is refreshed by the next request; after the
// provider's logout the refresh is refused and the session ends.
TEST_F(OidcSignInTest, RefreshNearExpiry) {
  const std::string cookie = SignIn();
  ASSERT_FALSE(cookie.empty());
  const std::string first = Row(cookie, "access_token");
  SetRow(cookie, "expires_at = now() + interval '5 seconds'");
  EXPECT_EQ(Request(cookie), 200);
  EXPECT_NE(Row(cookie, "access_token"), first);
  EXPECT_EQ(Row(cookie, "is_active"), "true");

  // Two requests at once: one task, and the session stays good.
  SetRow(cookie, "expires_at = now() + interval '5 seconds'");
  std::thread other([&] { Serve("GET", "/ds/users/current", "session=" + cookie); });
  Serve("GET", "/ds/users/current", "session=" + cookie);
  // Joined before Wait, so that both requests have had their chance to start a task by the time
  // the tasks are waited for.
  other.join();
  runtime_.upkeep->Wait();
  EXPECT_EQ(Row(cookie, "is_active"), "true");
  EXPECT_EQ(Request(cookie), 200);

  // Read only now, because the refreshes above may have replaced the token issued at sign-in.
  const std::string refresh = Opened(Row(cookie, "refresh_token"));
  // Ends the session at the provider directly, without the builder's logout route, so the
  // builder's row stays active until a refresh is refused.
  auto out = runtime_.oidc->Logout(ctx_, "idp", refresh, runtime_.auth->schemes.tables.oidc.at("idp").get());
  ASSERT_OK(out);
  SetRow(cookie, "expires_at = now() + interval '5 seconds'");
  EXPECT_EQ(Request(cookie), 200);  // served; the refresh fails behind it
  EXPECT_EQ(Row(cookie, "is_active"), "false");
  // The failed refresh has set is_active to false, and the session check refuses the next request
  // on that.
  EXPECT_EQ(Request(cookie), 401);
}

TEST_F(OidcSignInTest, Introspection) {
  const std::string cookie = SignIn();
  ASSERT_FALSE(cookie.empty());
  // An hour back is well past the 30-second interval of "idp", so the next request starts an
  // introspection.
  SetRow(cookie, "introspect_at = now() - interval '1 hour'");
  EXPECT_EQ(Request(cookie), 200);
  EXPECT_EQ(Row(cookie, "is_active"), "true");
  EXPECT_EQ(Row(cookie, "(introspect_at > now() - interval '1 minute')"), "true");

  const std::string token = Opened(Row(cookie, "access_token"));
  // Revoked at the provider alone. The builder learns of it by the introspection behind the next
  // request, which is itself still served.
  Shell(fmt::format("curl -s --cacert '{}' -u muro:muro-secret -d 'token={}' '{}/openid-connect/revoke'", ca_, token,
                    issuer_));
  SetRow(cookie, "introspect_at = now() - interval '1 hour'");
  EXPECT_EQ(Request(cookie), 200);
  EXPECT_EQ(Row(cookie, "is_active"), "false");
  EXPECT_EQ(Request(cookie), 401);

  // Interval 0: never introspected.
  const std::string plain = SignIn("plain");
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(Row(plain, "introspect_interval"), "0 seconds");
  SetRow(plain, "introspect_at = now() - interval '1 hour'");
  EXPECT_EQ(Request(plain), 200);
  // The time is still the old one, which shows that no introspection took place although an hour
  // had passed.
  EXPECT_EQ(Row(plain, "(introspect_at < now() - interval '1 minute')"), "true");
}

TEST_F(OidcSignInTest, Logout) {
  const std::string cookie = SignIn();
  ASSERT_FALSE(cookie.empty());
  // Taken before the logout, which deletes the session and with it the way to look up its row.
  const std::string refresh = Opened(Row(cookie, "refresh_token"));
  BrowserAnswer out = Serve("GET", "/ds/logout", "session=" + cookie);
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(SessionId(cookie), "");
  // A refused refresh proves that the logout reached the provider and did not just delete the
  // local session.
  auto again = runtime_.oidc->RefreshToken(ctx_, "idp", runtime_.auth->schemes.tables.oidc.at("idp").get(), refresh);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(common::oidc::ErrInvalidToken())) << again.error().text();

  // A provider that cannot be reached (here: its certificate is not
  // trusted) fails the answer, not the local logout.
  const std::string second = SignIn();
  ASSERT_FALSE(second.empty());
  // Replaced after the sign-in, which still needed the working client. The short timeout bounds
  // how long the logout can hang.
  runtime_.oidc = std::make_shared<common::oidc::RelyingParty>(
      common::oidc::Options{.http = {}, .call_timeout = std::chrono::seconds(5)});
  BrowserAnswer down = Serve("GET", "/ds/logout", "session=" + second);
  EXPECT_EQ(down.status, 500) << down.body;
  EXPECT_EQ(SessionId(second), "");
  std::string whole;
  down.Cookie("session", &whole);
  EXPECT_NE(whole.find("Max-Age=0"), std::string::npos) << whole;
}

// A token row that cannot be written (here: no key to seal with) leaves no
// session behind.
TEST_F(OidcSignInTest, TokenRowNotWritten) {
  // The legs are called one by one because SignIn expects a 200, and this callback has to fail.
  Start s = StartLogin("idp");
  common::http::Values back = AtProvider(s.url, "alice");
  runtime_.token_cipher = nullptr;
  BrowserAnswer a = Callback(back.Get("state"), back.Get("code"), s.cookies);
  EXPECT_EQ(a.status, 500) << a.body;
  EXPECT_TRUE(a.body.starts_with(R"({"code":500,"errors":[{"title":"Error creating oidc session","detail":"no token key)"))
      << a.body;
  EXPECT_EQ(a.Cookie("session"), "");
  // The callback had created a session before the row failed, so a count of 0 shows that it was
  // dropped again.
  EXPECT_EQ(Sessions("ALICE"), "0");
}

// The provider of a session left the configuration (and the server
// restarted): its tasks change nothing, and the logout still ends the
// local session.
TEST_F(OidcSignInTest, ProviderLeftTheConfiguration) {
  const std::string cookie = SignIn();
  ASSERT_FALSE(cookie.empty());
  const std::string token = Row(cookie, "access_token");
  // An Auth without schemes, put in place after the sign-in, which needed the old one.
  auto without = std::make_shared<auth::Auth>();
  runtime_.auth = without;
  // Makes a refresh due, so the unchanged token below shows that the task stopped at the missing
  // scheme and not that there was nothing to do.
  SetRow(cookie, "expires_at = now() + interval '5 seconds'");
  EXPECT_EQ(Request(cookie), 200);
  EXPECT_EQ(Row(cookie, "access_token"), token);
  EXPECT_EQ(Row(cookie, "is_active"), "true");
  BrowserAnswer out = Serve("GET", "/ds/logout", "session=" + cookie);
  EXPECT_EQ(out.status, 500);
  // The title itself ends in a newline, escaped in the JSON, and another one closes the envelope.
  EXPECT_EQ(out.body, "{\"code\":500,\"errors\":[{\"title\":\"Error authenticating: OIDC configuration with name = "
                      "'idp' not found\\n\"}]}\n");
  EXPECT_EQ(SessionId(cookie), "");
}

}  // namespace
}  // namespace dorv::services
