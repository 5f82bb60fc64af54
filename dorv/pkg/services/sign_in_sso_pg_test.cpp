// Kerberos single sign-on to the builder: tickets from the KDC of
// scripts/peers.sh (krb_up, realm EXAMPLE.TEST, service HTTP/localhost),
// got through GSS-API as a browser does; groups from its slapd (ldap_up).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/krb/keytab.h"
#include "common/krb/testing/initiator.h"
#include "common/spnego/spnego.h"
#include "common/testing/status_matchers.h"
#include "dorv/pkg/services/internal/sign_in.h"
#include "dorv/testing/sign_in_test.h"

namespace dorv::services {
namespace {

// A fresh SPNEGO token for HTTP@localhost from alice's ticket cache.
std::string AliceToken() { return common::krb::testing::InitialToken(); }

// Each call gets a new token. A test that needs two accepted sign-ins must call it twice, because
// a token is good for one use.
std::string Negotiate() { return "Negotiate " + common::spnego::Base64Encode(AliceToken()); }

// The principal's realm is checked against the keytab's.
TEST(CheckRealmTest, OnlyTheServicesRealm) {
  common::krb::Keytab kt;
  kt.Add(common::krb::KeytabEntry{.components = {"HTTP", "localhost"}, .realm = "EXAMPLE.TEST", .kvno = 3,
                                  .enctype = 18, .key = std::string(32, 'k')});
  const std::string keytab = common::spnego::Base64Encode(common::krb::MarshalKeytab(kt));
  EXPECT_TRUE(internal::CheckRealm({.username = "alice", .domain = "EXAMPLE.TEST"}, keytab).has_value());
  auto other = internal::CheckRealm({.username = "alice", .domain = "OTHER.TEST"}, keytab);
  ASSERT_ERROR_TEXT(other, "the principal alice@OTHER.TEST is not of the service's realm");
  // The realm would match, but a keytab that cannot be decoded must refuse rather than let the
  // principal through.
  EXPECT_FALSE(internal::CheckRealm({.username = "alice", .domain = "EXAMPLE.TEST"}, "not base64!").has_value());
}

class SsoSignInTest : public SignInTest {
 protected:
  // The keytab is read in binary mode and encoded to base64, the form the scheme's option takes.
  // Both keytab_ and port_ are filled before the base SetUp, since Config() puts them into the
  // schemes.
  void SetUp() override {
    const char* dir = std::getenv("MURO_TEST_KRB_DIR");
    const char* port = std::getenv("MURO_TEST_LDAP_PORT");
    if (dir == nullptr || port == nullptr) GTEST_SKIP() << "no KDC or slapd (scripts/test starts them)";
    std::ifstream in(std::string(dir) + "/http.keytab", std::ios::binary);
    std::stringstream keytab;
    keytab << in.rdbuf();
    keytab_ = common::spnego::Base64Encode(keytab.str());
    port_ = port;
    SignInTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CreateUser("alice", "DEVELOPER");
  }

  // All three schemes carry the same keytab and directory. "corp" has groups switched off, so its
  // directory settings must go unused. No scheme names a filter, which makes the sign-in fall back
  // to the defaults for its type.
  std::string Config() override {
    const std::string directory = fmt::format(
        R"({{"host":"localhost","port":{},"base":"dc=test,dc=local","encryption":"plain",)"
        R"("bind_dn":"cn=svc,dc=test,dc=local","password":"svcpw"}})",
        port_);
    auto scheme = [&](const char* name, const char* type, bool groups) {
      return fmt::format(R"({{"name":"{}","type":"{}","enabled":true,"options":{{"keytab":"{}",)"
                         R"("request_user_groups":{},"ldap_config":{}}}}})",
                         name, type, keytab_, groups, directory);
    };
    return "[" + scheme("corp", "kerberos_sso", false) + "," + scheme("groups", "kerberos_sso", true) + "," +
           scheme("ad", "microsoft_kerberos_sso", true) + "]";
  }

  // There is no login or password in the body, because the user is taken from the ticket.
  static std::string Body(const std::string& name, const std::string& type) {
    return fmt::format(R"({{"name":"{}","type":"{}"}})", name, type);
  }

  std::string keytab_, port_;
};

// The first round of the exchange: without an Authorization header the answer is a plain-text
// challenge, not the JSON envelope that the other refusals use.
TEST_F(SsoSignInTest, ChallengeWithoutTicket) {
  BrowserAnswer a = Post(Body("corp", "kerberos_sso"));
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(a.header("WWW-Authenticate"), "Negotiate");
  EXPECT_TRUE(a.header("Content-Type").starts_with("text/plain")) << a.header("Content-Type");
  EXPECT_EQ(a.body, "client did not provide a negotiation authorization header\n");
  EXPECT_TRUE(a.set_cookies.empty());
}

TEST_F(SsoSignInTest, SignsInFromATicket) {
  // Kept in a variable because the same token is sent a second time below.
  const std::string ticket = Negotiate();
  // "Negotiate " alone is 10 characters, so a length above 20 shows that a token really follows
  // it.
  ASSERT_GT(ticket.size(), 20u);
  BrowserAnswer a = Post(Body("corp", "KERBEROS_SSO"), {{"Authorization", ticket}});
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string cookie = a.Cookie("session");
  ASSERT_EQ(cookie.size(), 64u);
  EXPECT_EQ(a.body, R"({"code":200,"data":")" + cookie + R"("})");
  // The ticket names alice and the row holds ALICE, while the type keeps the spelling from the
  // body.
  EXPECT_EQ(Query("select user_name || ':' || auth_type from app.t_sessions where cookie_value = app.f_cookie_hash($1)",
                  {cookie})
                .value(0, 0),
            "ALICE:KERBEROS_SSO");
  EXPECT_EQ(SessionValue(cookie, "APP_USER_GROUPS"), "<none>");

  // The same token again is a replay.
  BrowserAnswer replay = Post(Body("corp", "kerberos_sso"), {{"Authorization", ticket}});
  // A replay is 400 and not 401: the header was there, so this is a refusal and no new challenge.
  EXPECT_EQ(replay.status, 400) << replay.body;
  EXPECT_TRUE(replay.body.starts_with(R"({"code":400,"errors":[{"title":"Error authenticating user by spnego )"))
      << replay.body;
  // Still the one session of the first request; the replay added none.
  EXPECT_EQ(Sessions("ALICE"), "1");
}

// The first half runs the "kerberos_sso" defaults to the end; the second lets the lookup fail
// after the session was made.
TEST_F(SsoSignInTest, Groups) {
  BrowserAnswer a = Post(Body("groups", "kerberos_sso"), {{"Authorization", Negotiate()}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(SessionValue(a.Cookie("session"), "APP_USER_GROUPS"), "admins,devs,разработчики");

  // Active Directory's table and its default filter (sAMAccountName): the
  // directory has no such user, and the session made for alice goes.
  Exec("delete from app.t_sessions");
  // A fresh token is needed here, otherwise the replay check would refuse the request before the
  // directory is asked.
  BrowserAnswer ad = Post(Body("ad", "MICROSOFT_KERBEROS_SSO"), {{"Authorization", Negotiate()}});
  EXPECT_EQ(ad.status, 400) << ad.body;
  EXPECT_TRUE(ad.body.starts_with(R"({"code":400,"errors":[{"title":"error find user 'alice': )")) << ad.body;
  EXPECT_TRUE(ad.set_cookies.empty());
  // The table was emptied just before, so a count of zero means that the session made by this very
  // request was dropped.
  EXPECT_EQ(Sessions("ALICE"), "0");
}

// A real ticket of alice@OTHER.TEST, whose realm EXAMPLE.TEST trusts, for
// the service of EXAMPLE.TEST: refused, saying why.
TEST_F(SsoSignInTest, AnotherRealmIsRefusedByName) {
  // The variable cannot be null at this point, since SetUp skips the test without it.
  const std::string ccache = "FILE:" + std::string(std::getenv("MURO_TEST_KRB_DIR")) + "/other.ccache";
  const std::string token =
      common::krb::testing::InitialToken(common::krb::testing::SpnegoMech(), ccache.c_str());
  // Stops here when the ticket cache gives nothing, so that a broken set-up is not mistaken for
  // the refusal under test.
  ASSERT_FALSE(token.empty()) << "no ticket for HTTP@localhost from " << ccache;
  BrowserAnswer a =
      Post(Body("corp", "kerberos_sso"), {{"Authorization", "Negotiate " + common::spnego::Base64Encode(token)}});
  EXPECT_EQ(a.status, 400) << a.body;
  // The whole body is compared, because the user has to learn which principal was refused. The \\n
  // belongs to the title; the last \n ends the body.
  EXPECT_EQ(a.body,
            "{\"code\":400,\"errors\":[{\"title\":\"Error authenticating user by spnego the principal "
            "alice@OTHER.TEST is not of the service's realm\\n\"}]}\n");
  EXPECT_EQ(a.header("WWW-Authenticate"), common::spnego::kReject);
  EXPECT_TRUE(a.set_cookies.empty());
  EXPECT_EQ(Sessions("ALICE"), "0");
}

// "ad" exists, but in the Microsoft table only. The scheme is looked up before the ticket is
// examined, so even a good ticket gets this answer.
TEST_F(SsoSignInTest, UnknownScheme) {
  BrowserAnswer a = Post(Body("ad", "kerberos_sso"), {{"Authorization", Negotiate()}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body,
            "{\"code\":400,\"errors\":[{\"title\":\"Error authenticating: auth configuration with name = 'ad' and "
            "type = 'kerberos_sso' not found or not available\\n\"}]}\n");
}

}  // namespace
}  // namespace dorv::services
