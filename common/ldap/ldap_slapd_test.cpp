// The directory client against the slapd instances of scripts/peers.sh
// (ldap_up).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/ldap/ldap.h"
#include "common/testing/env.h"
#include "common/testing/status_matchers.h"

namespace common::ldap {
namespace {

using ::common::testing::HasErrorText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kAlice = "uid=alice,ou=people,dc=test,dc=local";

using common::testing::Env;

// Copies the file through its stream buffer. A file that cannot be opened raises no error here and
// gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test builds its options from Plain or Ldaps and makes its own client. SetUp looks at
// MURO_TEST_LDAP_PORT alone, so the other port variables must be set together with it: std::stoi
// throws on an empty string.
class SlapdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test reaches the
    // std::stoi calls without a server.
    if (Env("MURO_TEST_LDAP_PORT").empty()) GTEST_SKIP() << "no slapd (scripts/test starts it for label ldap)";
    dir_ = Env("MURO_TEST_LDAP_DIR");
  }

  // The plain port with the service account.
  auth::LdapConfig Plain() const {
    auth::LdapConfig c;
    c.host = "localhost";
    c.port = std::stoi(Env("MURO_TEST_LDAP_PORT"));
    c.base = "dc=test,dc=local";
    c.encryption = "plain";
    c.bind_dn = "cn=svc,dc=test,dc=local";
    c.password = "svcpw";
    c.user_filter = auth::kLdapUserFilter;
    // Here %s receives a DN, not a login name: GetGroupsOfUser is given what Authenticate
    // returned, and the groups list their members by DN.
    c.group_filter = "(member=%s)";
    // Set even for the plain connection, because the TLS variants start as copies of these options
    // and need the test CA.
    c.ca_file = dir_ + "/ca.crt";
    return c;
  }
  auth::LdapConfig Ldaps() const {
    auth::LdapConfig c = Plain();
    c.encryption = "simple_tls";
    c.port = std::stoi(Env("MURO_TEST_LDAPS_PORT"));
    return c;
  }

  std::string dir_;
};

// Each case gets a fresh client, so no connection or bind of an earlier case can influence the
// result.
TEST_F(SlapdTest, Authenticate) {
  struct Case {
    const char* name;
    std::string user, password;
    std::string want_dn;    // on success
    std::string want_error;  // else
  };
  // The texts show which step refused. A wrong password gets as far as the user's bind, an unknown
  // name stops at the search, and an empty password must never reach the server, where a bind with
  // a DN and no password may count as an anonymous success. The names "a*b" and "x)y" prove the
  // other side of escaping: such entries are still found, by their literal characters.
  const Case cases[] = {
      {"right password", "alice", "alicepw", kAlice, ""},
      {"wrong password", "alice", "nope", "", "error bind by user 'alice': LDAP result code 49 \"Invalid credentials\""},
      {"unknown user", "nobody", "x", "", "error find user 'nobody': user does not exist"},
      {"empty password", "alice", "", "", "no username/password provided"},
      {"a wildcard is no wildcard", "*", "alicepw", "", "error find user '*': user does not exist"},
      {"no filter injection", "*)(uid=*", "alicepw", "", "error find user '*)(uid=*': user does not exist"},
      {"a star in the name", "a*b", "otherpw", "uid=a*b,ou=people,dc=test,dc=local", ""},
      {"a parenthesis in the name", "x)y", "otherpw", "uid=x)y,ou=people,dc=test,dc=local", ""},
      {"found twice", "dup", "otherpw", "", "error find user 'dup': error find user: too many entries returned"},
  };
  for (const Case& tc : cases) {
    auth::LdapConfig c = Plain();
    auto client = NewClient(&c);
    ASSERT_OK(client);
    auto dn = (*client)->Authenticate(tc.user, tc.password);
    // An empty want_error marks a case that must succeed; want_dn is compared only then.
    if (tc.want_error.empty()) {
      ASSERT_OK(dn) << tc.name;
      EXPECT_EQ(*dn, tc.want_dn) << tc.name;
    } else {
      EXPECT_THAT(dn, HasErrorText(tc.want_error)) << tc.name;
    }
  }
}

TEST_F(SlapdTest, ServiceAccount) {
  auth::LdapConfig c = Plain();
  c.password = "wrong";
  auto client = NewClient(&c);
  // Making the client succeeds despite the wrong password, since nothing is sent yet; the refusal
  // shows at the first search, which needs the service account's bind.
  ASSERT_OK(client);
  EXPECT_THAT((*client)->FindUser("alice"),
              HasErrorText(StartsWith("ldap bind occur error: LDAP result code 49")));

  // Without a service password the user is searched anonymously.
  c.password = "";
  // A second client is needed: the first holds its own copy of the password, so changing the
  // options does not reach it.
  auto anon = NewClient(&c);
  ASSERT_OK(anon);
  EXPECT_THAT((*anon)->FindUser("alice"), ::testing::Optional(std::string(kAlice)));
}

TEST_F(SlapdTest, Encryption) {
  struct Case {
    const char* name;
    auth::LdapConfig config;
    bool ok;
    std::string error_part;
  };
  auth::LdapConfig start_tls = Plain();
  // Keeps the port of Plain, since StartTLS upgrades a connection that began in the clear.
  start_tls.encryption = "start_tls";
  auth::LdapConfig by_ip = Ldaps();
  by_ip.host = "127.0.0.1";  // the certificate names localhost only
  auth::LdapConfig by_ip_unchecked = by_ip;
  // The same wrong name as above, so a success can only come from the switched-off check.
  by_ip_unchecked.verify_certificates = false;
  auth::LdapConfig start_tls_by_ip = start_tls;
  start_tls_by_ip.host = "127.0.0.1";
  auth::LdapConfig system_roots = Ldaps();
  // Without a CA file the system's roots decide, and they do not know the test CA.
  system_roots.ca_file = "";
  auth::LdapConfig no_ca = Ldaps();
  no_ca.ca_file = dir_ + "/missing.crt";
  auth::LdapConfig demand = Ldaps();
  // This port belongs to the server that insists on a client certificate.
  demand.port = std::stoi(Env("MURO_TEST_LDAPS_DEMAND_PORT"));
  auth::LdapConfig demand_with_cert = demand;
  demand_with_cert.cert = ReadFile(dir_ + "/client.crt");
  demand_with_cert.key = ReadFile(dir_ + "/client.key");
  auth::LdapConfig demand_cert_only = demand;
  demand_cert_only.cert = demand_with_cert.cert;

  // The two TLS modes fail with different texts. With simple_tls the handshake is part of
  // connecting, so libldap reports that it cannot contact the server; with start_tls the
  // connection already stands and the upgrade fails with "Connect error".
  const Case cases[] = {
      {"plain", Plain(), true, ""},
      {"start_tls", start_tls, true, ""},
      {"simple_tls", Ldaps(), true, ""},
      {"simple_tls, wrong name", by_ip, false, "Can't contact LDAP server"},
      {"simple_tls, wrong name, unchecked", by_ip_unchecked, true, ""},
      {"start_tls, wrong name", start_tls_by_ip, false, "Connect error"},
      {"simple_tls, system roots", system_roots, false, "Can't contact LDAP server"},
      {"unreadable CA file", no_ca, false,
       "error: cannot read CA certificate file '" + dir_ + "/missing.crt', No such file or directory"},
      {"client certificate demanded, none given", demand, false, "Can't contact LDAP server"},
      {"client certificate demanded and given", demand_with_cert, true, ""},
      {"a certificate without its key is none", demand_cert_only, false, "Can't contact LDAP server"},
  };
  for (const Case& tc : cases) {
    auto client = NewClient(&tc.config);
    // Holds for the failing cases too: an unreadable CA file or a refused handshake is an error of
    // connecting, not of making the client.
    ASSERT_OK(client) << tc.name;
    auto dn = (*client)->Authenticate("alice", "alicepw");
    if (tc.ok) {
      EXPECT_THAT(dn, ::testing::Optional(std::string(kAlice))) << tc.name;
    } else {
      EXPECT_THAT(dn, HasErrorText(HasSubstr(tc.error_part))) << tc.name;
    }
  }
}

TEST_F(SlapdTest, GroupsOfUser) {
  struct Case {
    const char* name;
    std::string user, password;
    // False clears the service password, so the group search has to work on the bind that
    // Authenticate made as the user.
    bool service_password;
    std::vector<std::string> want;
  };
  // In the last case the DN itself holds a star, so it must enter the group filter as
  // "uid=a\2ab,ou=people,...".
  const Case cases[] = {
      // Mixed case and Cyrillic lower-cased, in the directory's order; the
      // group entry without cn adds nothing.
      {"three groups", "alice", "alicepw", true, {"admins", "devs", "разработчики"}},
      {"searched as the user", "alice", "alicepw", false, {"admins", "devs", "разработчики"}},
      {"no group", "bob", "bobpw", true, {}},
      {"the DN escaped", "a*b", "otherpw", true, {"devs"}},
  };
  for (const Case& tc : cases) {
    auth::LdapConfig c = Plain();
    if (!tc.service_password) c.password = "";
    auto client = NewClient(&c);
    ASSERT_OK(client);
    auto dn = (*client)->Authenticate(tc.user, tc.password);
    ASSERT_OK(dn) << tc.name;
    auto groups = (*client)->GetGroupsOfUser(*dn);
    ASSERT_OK(groups) << tc.name;
    // Comparing whole vectors checks the order as well as the names.
    EXPECT_EQ(*groups, tc.want) << tc.name;
  }
}

TEST_F(SlapdTest, ReconnectsAfterClose) {
  auth::LdapConfig c = Plain();
  auto client = NewClient(&c);
  ASSERT_OK(client);
  // This search opens the connection; without it Close would have nothing to close and the test
  // would prove nothing.
  ASSERT_OK((*client)->FindUser("bob"));
  (*client)->Close();
  // The same client must connect and bind again by itself.
  EXPECT_OK((*client)->FindUser("bob"));
}

// A server that accepts and never answers: the client gives up after the
// search limit and its margin.
TEST_F(SlapdTest, SilentServerTimesOut) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The zeroed address leaves the port at 0, so the kernel picks a free one, which getsockname
  // reads back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing calls accept: the kernel completes connections from the backlog, so the client
  // connects and then waits for an answer that never comes.
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  auth::LdapConfig c = Plain();
  c.host = "127.0.0.1";
  c.port = ntohs(addr.sin_port);
  c.timeout = 1;
  auto client = NewClient(&c);
  ASSERT_OK(client);
  auto start = std::chrono::steady_clock::now();
  auto dn = (*client)->FindUser("alice");
  auto took = std::chrono::steady_clock::now() - start;
  // Closed only after the search has returned; closing earlier would reset the connection and end
  // the wait with another error.
  close(fd);
  EXPECT_THAT(dn, HasErrorText(HasSubstr("Timed out")));
  // The bound is 1 + 5 + 3 = 9 seconds, the last three being slack for a slow machine. A client
  // that fell back to kDefaultWait would take 60 and fail here.
  EXPECT_LT(took, std::chrono::seconds(1) + kWaitMargin + std::chrono::seconds(3));
}

}  // namespace
}  // namespace common::ldap
