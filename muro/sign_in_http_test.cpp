// Directory and Kerberos sign-in end to end: the built `muro` binary serves
// the demo application, whose login page is switched to an LDAP
// authentication against the slapd of scripts/peers.sh (ldap_up) or to
// Kerberos single sign-on with tickets from its KDC (krb_up), and a visitor
// signs in over HTTP as a browser would.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

#include "common/spnego/spnego.h"
#include "common/krb/testing/initiator.h"
#include "common/testing/test_database.h"
#include "muro/testing/demo_test.h"
#include "muro/testing/muro_config.h"
#include "muro/testing/server_process.h"

#ifndef MURO_BINARY
#error "MURO_BINARY must name the built muro executable"
#endif

namespace muro {
namespace {

using muro::testing::HttpAnswer;
using muro::testing::HttpRequest;
using muro::testing::SessionCookieOf;

// Row ids in the demo application: the first picks the row of app.t_authentications to change, the
// other two are stored in it as ldap_user_item and ldap_pass_item. An id that matches no row would
// make the update in UseAuthentication change nothing without an SQL error.
constexpr const char* kLoginAuth = "dede0101-0005-4000-8000-000000000001";
constexpr const char* kUserItem = "dede0101-0002-4000-8000-000000000001";
constexpr const char* kPassItem = "dede0101-0002-4000-8000-000000000002";

// Reads in binary mode because the keytab is not text. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const std::filesystem::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh SPNEGO token for HTTP@localhost from alice's ticket cache.
std::string AliceToken() { return common::krb::testing::InitialToken(); }

// Gives each test its own server process. A test calls UseAuthentication, then Visit for an
// anonymous session cookie, then SignIn with that cookie, and asks UserOf whom the returned cookie
// belongs to.
class SignInHttpTest : public muro::testing::DemoTest {
 protected:
  void SetUp() override {
    const char* ldap_port = std::getenv("MURO_TEST_LDAP_PORT");
    const char* krb_dir = std::getenv("MURO_TEST_KRB_DIR");
    // GTEST_SKIP returns from SetUp, but gtest still runs TearDown, so muro_ may be null there.
    if (ldap_port == nullptr || krb_dir == nullptr) GTEST_SKIP() << "no slapd or KDC (scripts/test starts them)";
    DemoTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns only from that function, so it has to
    // be checked again here.
    if (IsSkipped() || HasFatalFailure()) return;

    port_ = muro::testing::FreePort();
    dir_ = std::make_unique<muro::testing::WorkDir>("muro_sign_in");
    dir_->Write("config.json",
                muro::testing::MuroConfig(muro::testing::PgServer::Of(db().raw()), port_, dbname(), "demo", ds_db()));
    // The keytab's raw bytes could not stand inside a JSON string, hence Base64.
    const std::string keytab = common::spnego::Base64Encode(ReadFile(std::string(krb_dir) + "/http.keytab"));
    // The names "corp" and "sso" are what the tests pass to UseAuthentication as `list`. The raw
    // strings need the j delimiter because the LDAP filters contain `)"`, which would end a plain
    // one. The port is spliced in without quotes, as a JSON number.
    dir_->Write("auth_config.json",
                std::string(R"j([{"name":"corp","type":"ldap","options":{"host":"localhost","port":)j") + ldap_port +
                    R"j(,"base":"dc=test,dc=local","encryption":"plain","bind_dn":"cn=svc,dc=test,dc=local",)j"
                    R"j("password":"svcpw","user_filter":"(&(objectClass=organizationalPerson)(uid=%s))",)j"
                    R"j("group_filter":"(member=%s)","request_user_groups":true}},)j"
                    R"j({"name":"sso","type":"kerberos_sso","options":{"keytab":")j" +
                    keytab + R"j("}}])j");
    muro_ = std::make_unique<muro::testing::ServerProcess>(MURO_BINARY, *dir_, std::vector<std::string>{});
    // Without this wait the first request could arrive before the server accepts connections.
    ASSERT_TRUE(muro_->WaitListening(port_)) << muro_->Stderr();
  }

  // Stops the server before the base class tears down its part, and makes an exit status other
  // than 0 after SIGTERM fail the test.
  void TearDown() override {
    if (muro_ != nullptr) {
      muro_->Signal(SIGTERM);
      EXPECT_EQ(muro_->Wait(), 0) << muro_->Stderr();
      muro_.reset();
    }
    DemoTest::TearDown();
  }

  // Turns the login page's authentication into one of `type` with the
  // scheme `list`.
  void UseAuthentication(const std::string& type, const std::string& list) {
    // The new list's id reaches the update through `returning`: PostgreSQL runs both parts on one
    // snapshot, so the update could not find the new row by reading app.t_auth_list.
    Query(
        "with l as (insert into app.t_auth_list (auth_name, auth_type) values ($1, $2) returning id) "
        "update app.t_authentications set auth_type = $2, ldap_user_item = $4::uuid, ldap_pass_item = $5::uuid, "
        "id_list = (select id from l) where id = $3::uuid",
        {list, type, kLoginAuth, kUserItem, kPassItem});
  }

  // A wrong status is a non-fatal failure here, so callers still assert that the cookie is not
  // empty.
  std::string Visit() {
    HttpAnswer login = muro::testing::Http(port_, {.method = "GET", .target = "/muro/showPage?page=101"});
    EXPECT_EQ(login.status, 200) << login.body;
    return SessionCookieOf(login);
  }

  // Posts the login form as multipart data. `authorization` is the whole header value, scheme
  // included; when empty, no such header is sent.
  HttpAnswer SignIn(const std::string& cookie, const std::string& user, const std::string& password,
                    const std::string& authorization = "") {
    const std::string b = "sign-in-boundary";
    std::string body;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"PAGE", "101"}, {"REQUEST", "LOGIN"}, {"P101_USERNAME", user}, {"P101_PASSWORD", password}}) {
      // PAGE, for example, becomes the line --sign-in-boundary, its Content-Disposition line, a
      // blank line and 101. Values go in unescaped, so none may contain the boundary.
      body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    body += "--" + b + "--\r\n";
    HttpRequest req{
        .method = "POST",
        .target = "/muro/processPage",
        .headers = {{"Cookie", "session=" + cookie}, {"Content-Type", "multipart/form-data; boundary=" + b}},
        .body = body};
    if (!authorization.empty()) req.headers.push_back({"Authorization", authorization});
    return muro::testing::Http(port_, req);
  }

  // Sessions are looked up by the hash of their cookie, so the plain value is hashed in SQL first.
  std::string UserOf(const std::string& cookie) {
    return Query("select user_name from app.t_sessions where cookie_value = app.f_cookie_hash($1)", {cookie})
        .value(0, 0);
  }

  int port_ = 0;
  // Declared before muro_ and so destroyed after it: the directory outlives the process that was
  // started on it.
  std::unique_ptr<muro::testing::WorkDir> dir_;
  std::unique_ptr<muro::testing::ServerProcess> muro_;
};

TEST_F(SignInHttpTest, DirectorySignIn) {
  UseAuthentication("LDAP", "corp");
  const std::string anonymous = Visit();
  ASSERT_FALSE(anonymous.empty());

  struct Case {
    const char* name;
    std::string user, password;
    int status;
    std::string body;  // a part of it
  };
  const Case refused[] = {
      {"wrong password", "alice", "nope", 500, "Invalid credentials"},
      {"unknown user", "nobody", "x", 500, "user does not exist"},
  };
  // Every attempt reuses the same anonymous cookie, so the later successful sign-in also shows
  // that refusals leave that session usable.
  for (const Case& c : refused) {
    HttpAnswer a = SignIn(anonymous, c.user, c.password);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_NE(a.body.find(c.body), std::string::npos) << c.name << ": " << a.body;
    EXPECT_EQ(SessionCookieOf(a), "") << c.name;
  }

  HttpAnswer signed_in = SignIn(anonymous, "alice", "alicepw");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const std::string cookie = SessionCookieOf(signed_in);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(UserOf(cookie), "alice");
  // The groups are stored as one comma-separated value; the Cyrillic name checks that non-ASCII
  // text survives the way from the directory to the database.
  EXPECT_EQ(Query("select v.item_value from app.t_session_values v join app.t_sessions s on s.id = v.id_session "
                  "where s.cookie_value = app.f_cookie_hash($1) and v.item_name = 'APP_USER_GROUPS'",
                  {cookie})
                .value(0, 0),
            "admins,devs,разработчики");
  // Counts over all sessions, the anonymous one included; an empty value is allowed.
  EXPECT_EQ(Query("select count(*) from app.t_session_values where item_name = 'P101_PASSWORD' and item_value <> ''")
                .value(0, 0),
            "0")
      << "no password is saved with a session";
}

TEST_F(SignInHttpTest, KerberosSignIn) {
  UseAuthentication("KERBEROS_SSO", "sso");
  const std::string anonymous = Visit();
  ASSERT_FALSE(anonymous.empty());

  // Without an Authorization header the answer is a 401 with a bare Negotiate challenge, which
  // tells a browser to send a ticket.
  HttpAnswer challenge = SignIn(anonymous, "alice", "unused");
  EXPECT_EQ(challenge.status, 401) << challenge.body;
  EXPECT_EQ(challenge.headers["www-authenticate"], "Negotiate");
  EXPECT_NE(challenge.body.find("client did not provide a negotiation authorization header"), std::string::npos)
      << challenge.body;

  // A token that is refused gets a 500 with a reject answer and no session cookie, not a new
  // challenge.
  HttpAnswer no_mech = SignIn(anonymous, "alice", "unused", "Negotiate oQcwBaADCgEC");
  EXPECT_EQ(no_mech.status, 500) << no_mech.body;
  EXPECT_EQ(no_mech.headers["www-authenticate"], common::spnego::kReject) << no_mech.body;
  EXPECT_EQ(SessionCookieOf(no_mech), "");

  // Kept in a variable because the replay check below must send exactly the same token.
  const std::string token = AliceToken();
  ASSERT_FALSE(token.empty());
  HttpAnswer signed_in = SignIn(anonymous, "alice", "unused", "Negotiate " + common::spnego::Base64Encode(token));
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_EQ(signed_in.headers["www-authenticate"], common::spnego::kAcceptCompleted);
  const std::string cookie = SessionCookieOf(signed_in);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(UserOf(cookie), "alice");

  // Cookie, form and token equal those of the accepted request, so only the token's second use can
  // explain the refusal.
  HttpAnswer replayed = SignIn(anonymous, "alice", "unused", "Negotiate " + common::spnego::Base64Encode(token));
  EXPECT_EQ(replayed.status, 500) << replayed.body;
  EXPECT_NE(replayed.body.find("Request is a replay"), std::string::npos) << replayed.body;
}

}  // namespace
}  // namespace muro
