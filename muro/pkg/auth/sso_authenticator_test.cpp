// Kerberos single sign-on through a login page: tickets from the KDC of
// scripts/peers.sh (krb_up), groups from its slapd (ldap_up), sessions in the
// test repository.
#include "muro/pkg/auth/sso_authenticator.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/auth/schemes.h"
#include "common/http/message.h"
#include "common/krb/testing/initiator.h"
#include "common/spnego/spnego.h"
#include "common/testing/status_matchers.h"
#include "muro/pkg/session/session.h"
#include "muro/testing/page_request_test.h"

namespace muro::auth {
namespace {

using ::common::testing::HasErrorText;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// SetUp, AddAuthentication and SignIn have to agree on this id: the first inserts the page, the
// second hangs the authentication on it and the third signs in to it.
constexpr const char* kPage = "00000000-0000-4000-8000-0000000000c1";

// A fresh SPNEGO token for HTTP@localhost from alice's ticket cache.
std::string AliceToken() { return common::krb::testing::InitialToken(); }

// SetUp leaves a login page, a base Kerberos configuration, an open session and the Kerberos
// plugin. A test then installs its schemes with UseSchemes, names one of them with
// AddAuthentication and calls SignIn, in that order, because the authentication row holds just a
// type and a scheme name that are resolved during the sign-in.
class SsoLoginTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("MURO_TEST_KRB_DIR");
    const char* port = std::getenv("MURO_TEST_LDAP_PORT");
    // The environment is looked at before the base SetUp, so a machine without the two servers
    // skips the test before any page is prepared.
    if (dir == nullptr || port == nullptr) GTEST_SKIP() << "no KDC or slapd (scripts/test starts them)";
    PageRequestTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone. Without this
    // check the statements below would run on a fixture that was not set up.
    if (IsSkipped() || HasFatalFailure()) return;
    Exec(fmt::format("insert into page.t_pages (id, page_num, page_name, page_mode) values ('{}', 1, 'Login', 'NORMAL')",
                     kPage));
    // A keytab is binary, so it is read whole in binary mode and put in the configuration as
    // base64 text.
    std::ifstream in(std::string(dir) + "/http.keytab", std::ios::binary);
    std::stringstream keytab;
    keytab << in.rdbuf();
    sso_.keytab = common::spnego::Base64Encode(keytab.str());
    common::auth::LdapConfig directory;
    directory.host = "localhost";
    directory.port = std::atoi(port);
    directory.base = "dc=test,dc=local";
    directory.encryption = "plain";
    directory.bind_dn = "cn=svc,dc=test,dc=local";
    directory.password = "svcpw";
    sso_.ldap_config = directory;
    // The session starts with "nobody" and "CUSTOM", values that no successful case expects, so
    // "alice" and the Kerberos type must come from the sign-in itself.
    auto s = session::CreateSession(rq_, "nobody", "CUSTOM", *tx_);
    ASSERT_OK(s);
    current_ = std::move(*s);
    runtime_.authenticators = std::make_shared<Plugins>();
    InstallKerberos(runtime_);
  }

  // The page's one authentication, of `type`, naming the scheme `list`.
  void AddAuthentication(const std::string& type, const std::string& list) {
    // The tests call this once per case on the same page. Removing the row of the case before
    // keeps one authentication on the page, which is why the sequence number can stay 1.
    Exec(fmt::format("delete from app.t_authentications where id_page = '{}'", kPage));
    // The list entry is inserted first and hands its generated id to the authentication within the
    // same statement. Type $2 goes into both rows, and name $1 comes back as list_name when the
    // page's authentications are read.
    auto res = Query(
        "with l as (insert into app.t_auth_list (auth_name, auth_type) values ($1, $2) returning id) "
        "insert into app.t_authentications (id_page, auth_seq, auth_name, auth_type, id_source, id_list) "
        "select $3::uuid, 1, 'sso', $2, $4::int, l.id from l",
        {list, type, kPage, std::to_string(source_)});
    ASSERT_TRUE(res.ok()) << res.error();
  }

  // Replaces the whole set of schemes, so a test must put everything its cases name into one
  // AuthSchemes.
  void UseSchemes(common::auth::AuthSchemes schemes) {
    runtime_.auth_schemes = std::make_shared<const common::auth::AuthSchemes>(std::move(schemes));
  }

  // Submits the page with `authorization` (none when empty).
  common::Result<std::optional<Auth>> SignIn(const std::string& authorization) {
    common::http::Request req;
    // The peer address is fixed because the garbled ticket case expects to find it in the error
    // text.
    req.remote_addr = "127.0.0.1:40000";
    // An empty text leaves the header out altogether, which is what the "no header" case needs,
    // instead of sending it with an empty value.
    if (!authorization.empty()) req.headers.Set("Authorization", authorization);
    // A new response for each call keeps a WWW-Authenticate header of an earlier case from
    // satisfying the check of a later one.
    resp_ = common::http::Response();
    return Authenticate(rq_, req, resp_, kPage, *current_, *tx_);
  }

  std::string InTx(const std::string& sql) {
    auto row = tx_->QueryRow(ctx_, sql);
    return row ? row->Get(0).value_or("NULL") : "error: " + row.error().text();
  }

  // The base configuration, used unchanged where no groups are wanted. Tests that want groups
  // change a copy, so the base stays the same for the other schemes.
  common::auth::KerberosConfig sso_;
  std::unique_ptr<session::Session> current_;
  // Kept in the fixture so that a test can look at the headers after SignIn has returned, also
  // when it returned an error.
  common::http::Response resp_;
};

TEST_F(SsoLoginTest, SignsInFromATicket) {
  struct Case {
    const char* name;
    std::string type;
    bool groups;
    // The group names are compared as one comma-separated text. One of them is not ASCII, so the
    // check also covers that such names arrive unharmed.
    std::string want_groups;  // "-": none asked for
  };
  const Case cases[] = {
      {"no groups", "KERBEROS_SSO", false, "-"},
      {"groups from the directory by uid", "KERBEROS_SSO", true, "admins,devs,разработчики"},
      {"Active Directory's table", "MICROSOFT_KERBEROS_SSO", false, "-"},
  };
  // Schemes are kept in one table per authentication type. "plain" stands in both tables, so the
  // third case finds its scheme through the type as well as the name.
  common::auth::AuthSchemes schemes;
  common::auth::KerberosConfig with_groups = sso_;
  with_groups.request_user_groups = true;
  schemes.kerberos_sso["plain"] = std::make_shared<common::auth::KerberosConfig>(sso_);
  schemes.kerberos_sso["groups"] = std::make_shared<common::auth::KerberosConfig>(with_groups);
  schemes.microsoft_kerberos_sso["plain"] = std::make_shared<common::auth::KerberosConfig>(sso_);
  UseSchemes(std::move(schemes));
  for (const Case& tc : cases) {
    AddAuthentication(tc.type, tc.groups ? "groups" : "plain");
    // Taken anew for each case, because a Kerberos acceptor may refuse an authenticator that it
    // has seen before.
    const std::string token = AliceToken();
    ASSERT_FALSE(token.empty()) << tc.name;
    auto a = SignIn("Negotiate " + common::spnego::Base64Encode(token));
    ASSERT_OK(a) << tc.name;
    // The result has three layers: no error, an authentication that took place, and its success.
    // The second must be checked before the third can be read.
    ASSERT_TRUE(a->has_value() && (*a)->success) << tc.name;
    const session::Session& s = *(*a)->session;
    EXPECT_EQ(s.Get("APP_USER"), "alice") << tc.name << ": the realm is not part of the name";
    EXPECT_EQ(s.auth_type, tc.type) << tc.name;
    // "-" stands for a value that is absent, which keeps "no groups were asked for" apart from an
    // empty list of groups.
    EXPECT_EQ(s.Has("APP_USER_GROUPS") ? s.Get("APP_USER_GROUPS") : "-", tc.want_groups) << tc.name;
    EXPECT_EQ(resp_.headers.Get("WWW-Authenticate"), common::spnego::kAcceptCompleted) << tc.name;
  }
}

// Each case fails at a different stage, and the WWW-Authenticate header tells how far the
// negotiation had come. The error is compared by its start and the header as a whole.
TEST_F(SsoLoginTest, Failures) {
  struct Case {
    const char* name;
    std::string type, list;
    std::string authorization;
    std::string error;  // its start
    std::string www_authenticate;
  };
  common::auth::AuthSchemes schemes;
  // Asking for groups is what makes the directory search matter here: without it the same ticket
  // signs in under this type, as the third case of SignsInFromATicket shows.
  common::auth::KerberosConfig ad_groups = sso_;
  ad_groups.request_user_groups = true;
  schemes.kerberos_sso["corp"] = std::make_shared<common::auth::KerberosConfig>(sso_);
  // The fixture's directory has no sAMAccountName, so the default filter
  // of Active Directory finds nobody.
  schemes.microsoft_kerberos_sso["ad"] = std::make_shared<common::auth::KerberosConfig>(ad_groups);
  UseSchemes(std::move(schemes));
  std::string garbled = AliceToken();
  ASSERT_FALSE(garbled.empty());
  // XOR with a nonzero value is sure to change the byte and keeps the length, so the text still
  // decodes from base64 and the failure has to come from validating the token.
  garbled[garbled.size() - 20] ^= 0x55;
  // In the last case the ticket itself is good, so the header reports a completed negotiation
  // although the sign-in fails afterwards in the directory.
  const Case cases[] = {
      {"no header", "KERBEROS_SSO", "corp", "", "client did not provide a negotiation authorization header",
       "Negotiate"},
      {"garbled ticket", "KERBEROS_SSO", "corp", "Negotiate " + common::spnego::Base64Encode(garbled),
       "Error authenticating user by spnego 127.0.0.1:40000 - SPNEGO validation error: defective token detected",
       std::string(common::spnego::kReject)},
      {"not base64", "KERBEROS_SSO", "corp", "Negotiate %%%",
       "Error authenticating user by spnego error in base64 decoding negotiation header",
       std::string(common::spnego::kAcceptIncomplete)},
      {"no such scheme", "KERBEROS_SSO", "nowhere", "Negotiate x",
       "Error authenticating: auth configuration with name = 'nowhere' and type = 'KERBEROS_SSO' not found\n", ""},
      {"user not in the directory", "MICROSOFT_KERBEROS_SSO", "ad",
       "Negotiate " + common::spnego::Base64Encode(AliceToken()), "error find user 'alice': user does not exist",
       std::string(common::spnego::kAcceptCompleted)},
  };
  for (const Case& tc : cases) {
    AddAuthentication(tc.type, tc.list);
    auto a = SignIn(tc.authorization);
    EXPECT_THAT(a, HasErrorText(StartsWith(tc.error))) << tc.name;
    EXPECT_EQ(resp_.headers.Get("WWW-Authenticate"), tc.www_authenticate) << tc.name;
  }
  // The authentication of the last case is still on the page, so this checks the missing header
  // for the Microsoft type too, after the first case did so for the plain one.
  auto none = SignIn("");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(ErrNoNegotiateHeader())) << "the page submission knows it by identity";
}

}  // namespace
}  // namespace muro::auth
