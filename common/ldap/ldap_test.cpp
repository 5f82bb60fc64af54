/*
 * Checks the parts of the directory client that need no server: how options are validated and
 * turned into client fields, and how filters and names are rewritten. The NewClient tests start
 * from Valid, whose options pass, and change only what a case is about, so an error must come from
 * that change. The filter tests call the free functions directly.
 */
#include "common/ldap/ldap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/testing/status_matchers.h"

namespace common::ldap {
namespace {

using ::common::testing::HasErrorText;

auth::LdapConfig Valid() {
  auth::LdapConfig c;
  c.host = "directory.test";
  c.port = 389;
  c.encryption = "plain";
  c.bind_dn = "cn=svc,dc=test";
  return c;
}

TEST(NewClientTest, ChecksInOrder) {
  struct Case {
    const char* name;
    void (*change)(auth::LdapConfig&);
    const char* want;
  };
  // Two cases break two options at once to fix the order of the checks: with encryption "tls" and
  // an empty host, the encryption error must win.
  const Case cases[] = {
      {"encryption in upper case", [](auth::LdapConfig& c) { c.encryption = "START_TLS"; },
       "error: bad encryption method [START_TLS]"},
      {"no encryption", [](auth::LdapConfig& c) { c.encryption = ""; }, "error: bad encryption method []"},
      {"encryption before host", [](auth::LdapConfig& c) { c.encryption = "tls", c.host = ""; },
       "error: bad encryption method [tls]"},
      {"certificate before host",
       [](auth::LdapConfig& c) { c.cert = "not pem", c.key = "not pem either", c.host = ""; },
       "error init client certificate: no certificate in the PEM text"},
      {"no host", [](auth::LdapConfig& c) { c.host = ""; }, "error: host is empty"},
      {"no port", [](auth::LdapConfig& c) { c.port = 0; }, "error: port is empty"},
      {"no bind dn", [](auth::LdapConfig& c) { c.bind_dn = ""; }, "error: bind_dn is empty"},
  };
  for (const Case& tc : cases) {
    auth::LdapConfig c = Valid();
    tc.change(c);
    EXPECT_THAT(NewClient(&c), HasErrorText(std::string(tc.want))) << tc.name;
  }
  EXPECT_THAT(NewClient(nullptr), HasErrorText(std::string("error: ldap config is empty")));
}

TEST(NewClientTest, FillsTheClient) {
  auth::LdapConfig c = Valid();
  c.encryption = "simple_tls";
  c.verify_certificates = false;
  c.password = "";
  c.cert = "only a certificate, no key";  // no client certificate, no error
  c.ca_file = "/etc/roots.pem";
  auto client = NewClient(&c);
  ASSERT_OK(client);
  const Client& k = **client;
  EXPECT_TRUE(k.use_ssl);
  // TLS already runs from the first byte, so a StartTLS on top of it must be skipped.
  EXPECT_TRUE(k.skip_tls);
  EXPECT_TRUE(k.insecure_skip_verify);
  // The configured host doubles as the name the certificate is checked against.
  EXPECT_EQ(k.server_name, "directory.test");
  EXPECT_TRUE(k.client_certificates.empty());
  EXPECT_THAT(k.ca_cert_files, ::testing::ElementsAre("/etc/roots.pem"));
  EXPECT_THAT(k.attributes, ::testing::ElementsAre("givenName", "sn", "mail", "uid"));

  c.encryption = "start_tls";
  auto tls = NewClient(&c);
  ASSERT_OK(tls);
  EXPECT_FALSE((*tls)->use_ssl);
  // Both flags off means a connection that begins in the clear and is then upgraded.
  EXPECT_FALSE((*tls)->skip_tls);
}

TEST(FilterTest, EscapesAssertionValues) {
  struct Case {
    std::string filter, value, want;
  };
  // The star, the parentheses and the backslash turn into their ASCII codes 2a, 28, 29 and 5c. The
  // explicit length 5 keeps the NUL inside the value, and a percent sign without an "s" stays as
  // it is.
  const Case cases[] = {
      {"(uid=%s)", "alice", "(uid=alice)"},
      {"(uid=%s)", "*)(uid=*", "(uid=\\2a\\29\\28uid=\\2a)"},
      {"(uid=%s)", std::string("a\\b\0c", 5), "(uid=a\\5cb\\00c)"},
      {"(|(uid=%s)(mail=%s))", "x*", "(|(uid=x\\2a)(mail=x\\2a))"},
      {"(member=%s)", "uid=a*b,dc=test", "(member=uid=a\\2ab,dc=test)"},
      {"(uid=100%)", "x", "(uid=100%)"},
  };
  for (const Case& tc : cases) EXPECT_EQ(ExpandFilter(tc.filter, tc.value), tc.want) << tc.value;
}

TEST(FilterTest, LowerCasesOverUnicode) {
  EXPECT_EQ(ToLowerUnicode("Admins"), "admins");
  EXPECT_EQ(ToLowerUnicode("Разработчики"), "разработчики");
  EXPECT_EQ(ToLowerUnicode("ÄÖÜ-Σ"), "äöü-σ");
  // The byte 0xff never occurs in UTF-8 and must survive between two lower-cased letters. The
  // literal is split because "\xffB" would be read as one longer hexadecimal escape.
  EXPECT_EQ(ToLowerUnicode(std::string("A\xff" "B", 3)), std::string("a\xff" "b", 3));
}

}  // namespace
}  // namespace common::ldap
