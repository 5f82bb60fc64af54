// Directory sign-in to the builder against the slapd of scripts/peers.sh
// (ldap_up): base dc=test,dc=local, alice/alicepw and bob/bobpw, the
// service account cn=svc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "dorv/testing/sign_in_test.h"

namespace dorv::services {
namespace {

class LdapSignInTest : public SignInTest {
 protected:
  // port_ is filled before the base SetUp because Config() writes it into every scheme. A skip in
  // the base SetUp returns from that function alone, hence the second check before a user is
  // created.
  void SetUp() override {
    const char* port = std::getenv("MURO_TEST_LDAP_PORT");
    if (port == nullptr) GTEST_SKIP() << "MURO_TEST_LDAP_PORT is not set (scripts/test starts slapd)";
    port_ = port;
    SignInTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CreateUser("alice", "DEVELOPER");
  }

  // The extra text lands right behind the password's value, so it must be empty or begin with a
  // comma. Doubled braces are fmt's way to write one brace.
  std::string Directory(const std::string& extra) {
    return fmt::format(
        R"({{"host":"localhost","port":{},"base":"dc=test,dc=local","encryption":"plain",)"
        R"("bind_dn":"cn=svc,dc=test,dc=local","password":"svcpw"{}}})",
        port_, extra);
  }

  // Each scheme serves one path: "corp" reads groups, "ad" stands only in the Active Directory
  // table, "off" is disabled, and "badgroups" has a group filter without its closing parenthesis,
  // so the password is accepted and the lookup after it fails. The x in the raw string delimiter
  // is needed because the user filter itself contains a parenthesis followed by a quote.
  std::string Config() override {
    return fmt::format(
        R"([{{"name":"corp","type":"ldap","enabled":true,"options":{}}},)"
        R"({{"name":"ad","type":"microsoft_ldap","enabled":true,"options":{}}},)"
        R"({{"name":"off","type":"ldap","enabled":false,"options":{}}},)"
        R"({{"name":"badgroups","type":"ldap","enabled":true,"options":{}}}])",
        Directory(R"(,"request_user_groups":true)"),
        Directory(R"x(,"user_filter":"(&(objectClass=organizationalPerson)(uid=%s))")x"), Directory(""),
        Directory(R"x(,"request_user_groups":true,"group_filter":"(member=%s")x"));
  }

  // Values go into the JSON unescaped, so they must not contain quotes or backslashes.
  static std::string Body(const std::string& login, const std::string& password, const std::string& name,
                          const std::string& type) {
    return fmt::format(R"({{"login":"{}","password":"{}","name":"{}","type":"{}"}})", login, password, name, type);
  }

  std::string port_;
};

TEST_F(LdapSignInTest, SignsInWithGroups) {
  BrowserAnswer a = Post(Body("alice", "alicepw", "corp", "LDAP"));
  ASSERT_EQ(a.status, 200) << a.body;
  std::string whole;
  const std::string cookie = a.Cookie("session", &whole);
  ASSERT_EQ(cookie.size(), 64u) << whole;
  EXPECT_EQ(a.body, R"({"code":200,"data":")" + cookie + R"("})");
  EXPECT_NE(whole.find("HttpOnly"), std::string::npos) << whole;
  // The Cyrillic group shows that names outside ASCII pass through the join and the store
  // unchanged.
  EXPECT_EQ(SessionValue(cookie, "APP_USER_GROUPS"), "admins,devs,разработчики");
  // The type is recorded as the client spelled it, although the table was chosen without regard to
  // case. The row holds a hash of the cookie, so the query hashes the value before comparing.
  EXPECT_EQ(Query("select auth_type from app.t_sessions where cookie_value = app.f_cookie_hash($1)", {cookie})
                .value(0, 0),
            "LDAP");
  EXPECT_EQ(Serve("GET", "/ds/users/current", "session=" + cookie).status, 200);
}

TEST_F(LdapSignInTest, ActiveDirectoryTable) {
  // Only the Active Directory table knows "ad", with the uid filter.
  BrowserAnswer a = Post(Body("alice", "alicepw", "ad", "MICROSOFT_LDAP"));
  ASSERT_EQ(a.status, 200) << a.body;
  // "ad" does not ask for groups, so no value is stored at all, which differs from storing an
  // empty list.
  EXPECT_EQ(SessionValue(a.Cookie("session"), "APP_USER_GROUPS"), "<none>");
  EXPECT_EQ(Post(Body("alice", "alicepw", "ad", "ldap")).status, 400);
}

// Most cases fail before a session exists; "failed group lookup" fails after one was made, and so
// covers the clean-up too.
TEST_F(LdapSignInTest, Refusals) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string starts;
  } cases[] = {
      {"wrong password", Body("alice", "nope", "corp", "ldap"), 400,
       R"({"code":400,"errors":[{"title":"Error authenticating user alice: error bind by user)"},
      {"disabled scheme", Body("alice", "alicepw", "off", "ldap"), 400,
       R"({"code":400,"errors":[{"title":"Error authenticating: ldap configuration with name = 'off' not found or not available\n"}]})"},
      {"unknown scheme", Body("alice", "alicepw", "nope", "ldap"), 400,
       R"({"code":400,"errors":[{"title":"Error authenticating: ldap configuration with name = 'nope' not found)"},
      {"no builder user", Body("bob", "bobpw", "corp", "ldap"), 500,
       R"({"code":500,"errors":[{"title":"Error creating session","detail":"user have not access"}]})"},
      {"failed group lookup", Body("alice", "alicepw", "badgroups", "ldap"), 400,
       R"({"code":400,"errors":[{"title":"error get user groups for  alice: )"},
      // The name is escaped in the filter: it matches nobody.
      {"filter injection", Body("*)(uid=*", "alicepw", "corp", "ldap"), 400,
       R"({"code":400,"errors":[{"title":"Error authenticating user *)(uid=*: error find user)"},
  };
  for (const Case& c : cases) {
    BrowserAnswer a = Post(c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    // Only the beginning is compared, since some titles end in text that comes from the directory
    // client.
    EXPECT_TRUE(a.body.starts_with(c.starts)) << c.name << ": " << a.body;
    EXPECT_TRUE(a.set_cookies.empty()) << c.name;
    // The password must not come back in an error, whichever step failed.
    EXPECT_EQ(a.body.find("alicepw"), std::string::npos) << c.name;
  }
  // Zero for alice proves that the session made before the failed group lookup was deleted again.
  // Sessions store user names in upper case.
  EXPECT_EQ(Sessions("ALICE"), "0");
  EXPECT_EQ(Sessions("BOB"), "0");
}

}  // namespace
}  // namespace dorv::services
