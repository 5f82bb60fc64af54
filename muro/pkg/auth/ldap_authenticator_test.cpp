// Directory sign-in through a login page, against the slapd of
// scripts/peers.sh (ldap_up) and the test repository.
#include "muro/pkg/auth/ldap_authenticator.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/auth/schemes.h"
#include "common/http/message.h"
#include "common/testing/status_matchers.h"
#include "muro/pkg/session/session.h"
#include "muro/testing/page_request_test.h"

namespace muro::auth {
namespace {

using ::common::testing::HasErrorText;

constexpr const char* kPage = "00000000-0000-4000-8000-0000000000b1";
// The authentication row refers to its two items by these ids, while the session holds their
// values under the names P_USER and P_PASS.
constexpr const char* kUserItem = "00000000-0000-4000-8000-0000000000b2";
constexpr const char* kPassItem = "00000000-0000-4000-8000-0000000000b3";

// Needs a running directory server as well as the repository. directory_ is the scheme that the
// tests copy and vary, and current_ is the submitting session.
class LdapLoginTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    const char* port = std::getenv("MURO_TEST_LDAP_PORT");
    // Checked before the base's SetUp, so a run without the directory skips without preparing a
    // repository.
    if (port == nullptr) GTEST_SKIP() << "no slapd (scripts/test starts it for label ldap)";
    PageRequestTest::SetUp();
    // The base may have skipped or failed without stopping this function; the inserts below need
    // its repository.
    if (IsSkipped() || HasFatalFailure()) return;
    Exec(fmt::format("insert into page.t_pages (id, page_num, page_name, page_mode) values ('{}', 1, 'Login', 'NORMAL')",
                     kPage));
    // These rows give the item ids their names. The sign-in needs the names to find the typed
    // values in the session.
    Exec(fmt::format("insert into item.t_page_items (id, id_page, name, id_source) values ('{}', '{}', 'P_USER', {}), "
                     "('{}', '{}', 'P_PASS', {})",
                     kUserItem, kPage, source_, kPassItem, kPage, source_));
    directory_.host = "localhost";
    directory_.port = std::atoi(port);
    directory_.base = "dc=test,dc=local";
    directory_.encryption = "plain";
    // The account used to search for users and groups; the user's own password is tried
    // separately.
    directory_.bind_dn = "cn=svc,dc=test,dc=local";
    directory_.password = "svcpw";
    directory_.user_filter = common::auth::kLdapUserFilter;
    // The %s takes the user's distinguished name, as the group lookup starts from the entry found
    // and not from the typed name.
    directory_.group_filter = "(member=%s)";
    directory_.request_user_groups = true;
    auto s = session::CreateSession(rq_, "nobody", "CUSTOM", *tx_);
    ASSERT_OK(s);
    current_ = std::move(*s);
    // Starts from a new table and then plugs in the directory types; with Plugins alone, "LDAP"
    // would fail as not available.
    runtime_.authenticators = std::make_shared<Plugins>();
    InstallLdap(runtime_);
  }

  // The page's one authentication, of `type`, naming the scheme `list`.
  void AddAuthentication(const std::string& type, const std::string& list) {
    // Leaves one authentication on the page, so the row of an earlier case cannot be chosen in
    // place of the new one.
    Exec(fmt::format("delete from app.t_authentications where id_page = '{}'", kPage));
    // One statement inserts the scheme entry and hands its new id to the authentication. $2 fills
    // the type of both rows, so they cannot differ.
    auto res = Query(
        "with l as (insert into app.t_auth_list (auth_name, auth_type) values ($1, $2) returning id) "
        "insert into app.t_authentications (id_page, auth_seq, auth_name, auth_type, id_source, ldap_user_item, "
        "ldap_pass_item, id_list) select $3::uuid, 1, 'directory', $2, $4::int, $5::uuid, $6::uuid, l.id from l",
        {list, type, kPage, std::to_string(source_), kUserItem, kPassItem});
    ASSERT_TRUE(res.ok()) << res.error();
  }

  void UseSchemes(common::auth::AuthSchemes schemes) {
    // The schemes are replaced as a whole. This works after InstallLdap because the authenticator
    // looks them up at each sign-in.
    runtime_.auth_schemes = std::make_shared<const common::auth::AuthSchemes>(std::move(schemes));
  }

  common::Result<std::optional<Auth>> SignIn(const std::string& user, const std::string& password) {
    // Put before every call, since a sign-in takes P_PASS out of the session.
    current_->Put("P_USER", user);
    current_->Put("P_PASS", password);
    common::http::Request req;
    common::http::Response resp;
    return Authenticate(rq_, req, resp, kPage, *current_, *tx_);
  }

  std::string InTx(const std::string& sql) {
    // Reads in the transaction of the sign-in, where its rows are visible before any commit; an
    // error becomes text and fails the comparison.
    auto row = tx_->QueryRow(ctx_, sql);
    return row ? row->Get(0).value_or("NULL") : "error: " + row.error().text();
  }

  common::auth::LdapConfig directory_;
  std::unique_ptr<session::Session> current_;
};

// Signs in through both types and checks the groups twice, in the returned session and in the
// saved values.
TEST_F(LdapLoginTest, SignsInWithGroups) {
  struct Case {
    const char* name;
    std::string type, user, password, groups;
  };
  const Case cases[] = {
      {"groups in the directory's order, lower-cased", "LDAP", "alice", "alicepw", "admins,devs,разработчики"},
      {"a user in no group", "LDAP", "bob", "bobpw", ""},
      {"Active Directory's table", "MICROSOFT_LDAP", "alice", "alicepw", "admins,devs,разработчики"},
  };
  common::auth::AuthSchemes schemes;
  schemes.ldap["corp"] = std::make_shared<common::auth::LdapConfig>(directory_);
  common::auth::LdapConfig by_mail = directory_;
  by_mail.user_filter = "(mail=%s@test.local)";
  schemes.microsoft_ldap["corp"] = std::make_shared<common::auth::LdapConfig>(by_mail);
  UseSchemes(std::move(schemes));
  for (const Case& tc : cases) {
    AddAuthentication(tc.type, "corp");
    auto a = SignIn(tc.user, tc.password);
    ASSERT_OK(a) << tc.name;
    ASSERT_TRUE(a->has_value() && (*a)->success) << tc.name;
    const session::Session& s = *(*a)->session;
    EXPECT_EQ(s.Get("APP_USER"), tc.user) << tc.name;
    EXPECT_EQ(s.Get("APP_USER_GROUPS"), tc.groups) << tc.name;
    EXPECT_EQ(s.auth_type, tc.type) << tc.name;
    EXPECT_FALSE(current_->Has("P_PASS")) << tc.name << ": the password leaves the session";
    // string_agg over no rows is NULL, which coalesce turns into an empty string. For bob the
    // check therefore holds whether an empty value or no row was saved.
    EXPECT_EQ(InTx(fmt::format("select coalesce(string_agg(item_value, '|'), '') from app.t_session_values "
                               "where id_session = {} and item_name = 'APP_USER_GROUPS'",
                               *s.id)),
              tc.groups)
        << tc.name << ": the groups are saved";
  }
}

// The cases stop at different steps: the scheme lookup, making the client, the search for the user
// and the bind. Whatever the step, the password must be gone and no session may have been added.
TEST_F(LdapLoginTest, Failures) {
  struct Case {
    const char* name;
    std::string type, list, user, password, error;
  };
  // The name "*)(uid=*" would change the search if it were pasted into the filter as it is. The
  // expected answer is that no such user exists, so it has to be matched as plain text.
  const Case cases[] = {
      {"wrong password", "LDAP", "corp", "alice", "nope",
       "Error authenticating user alice: error bind by user 'alice': LDAP result code 49 \"Invalid credentials\"\n"},
      {"unknown user", "LDAP", "corp", "nobody", "x",
       "Error authenticating user nobody: error find user 'nobody': user does not exist\n"},
      {"empty password", "LDAP", "corp", "alice", "", "Error authenticating user alice: no username/password provided\n"},
      {"a filter in the name", "LDAP", "corp", "*)(uid=*", "alicepw",
       "Error authenticating user *)(uid=*: error find user '*)(uid=*': user does not exist\n"},
      {"no such scheme", "LDAP", "nowhere", "alice", "alicepw",
       "Error authenticating: ldap configuration with name = 'nowhere' not found\n"},
      {"a scheme of the other table", "LDAP", "ad", "alice", "alicepw",
       "Error authenticating: ldap configuration with name = 'ad' not found\n"},
      {"bad encryption word", "MICROSOFT_LDAP", "ad", "alice", "alicepw",
       "Error create LDAP client error: bad encryption method [START_TLS]\n"},
  };
  common::auth::AuthSchemes schemes;
  // "corp" exists only in the LDAP table and "ad" only in the Microsoft one, which is why type
  // "LDAP" with the list "ad" finds no scheme.
  schemes.ldap["corp"] = std::make_shared<common::auth::LdapConfig>(directory_);
  common::auth::LdapConfig upper = directory_;
  // The upper-case word is refused while the client is being made, so this case ends before the
  // password is tried.
  upper.encryption = "START_TLS";
  schemes.microsoft_ldap["ad"] = std::make_shared<common::auth::LdapConfig>(upper);
  UseSchemes(std::move(schemes));
  // SetUp has already made a session, so the cases compare with this count and not with zero.
  const std::string sessions = InTx("select count(*) from app.t_sessions");
  for (const Case& tc : cases) {
    AddAuthentication(tc.type, tc.list);
    EXPECT_THAT(SignIn(tc.user, tc.password), HasErrorText(tc.error)) << tc.name;
    // Holds for an unknown scheme too, because the password is removed before the scheme is
    // checked.
    EXPECT_FALSE(current_->Has("P_PASS")) << tc.name << ": the password leaves the session";
    EXPECT_EQ(InTx("select count(*) from app.t_sessions"), sessions) << tc.name << ": no session is made";
  }
}

}  // namespace
}  // namespace muro::auth
