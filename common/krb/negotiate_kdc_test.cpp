// Single sign-on against the real KDC of scripts/peers.sh (krb_up): alice's
// tickets come from the KDC through GSS-API, as a browser gets them, and are
// checked by our acceptor with the service keytab the KDC wrote.
#include "common/krb/negotiate.h"

#include <gssapi/gssapi_krb5.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/http/message.h"
#include "common/krb/testing/initiator.h"
#include "common/spnego/spnego.h"
#include "common/testing/status_matchers.h"

namespace common::krb {
namespace {

using ::testing::HasSubstr;

// The whole file as bytes, or empty text when it cannot be opened. MURO_TEST_KRB_DIR must be set,
// since a std::string cannot be made from null; the fixture's SetUp checks that first.
std::string PeerFile(const char* name) {
  const char* dir = std::getenv("MURO_TEST_KRB_DIR");
  std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using common::krb::testing::InitialToken;

const gss_OID kSpnegoMech = common::krb::testing::SpnegoMech();

class NegotiateKdc : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so PeerFile is not reached without the variable, and the test
    // body does not run.
    if (std::getenv("MURO_TEST_KRB_DIR") == nullptr) GTEST_SKIP() << "no KDC: run through scripts/test";
    keytab_ = spnego::Base64Encode(PeerFile("http.keytab"));
    old_keytab_ = spnego::Base64Encode(PeerFile("old.keytab"));
  }
  // In base64, as SpnegoKrb5Auth takes the keytab.
  std::string keytab_, old_keytab_;
};

// An empty token leaves the Authorization header out. The address shows up at the start of several
// error texts checked below.
http::Request Request(std::string_view token) {
  http::Request req;
  req.remote_addr = "127.0.0.1:40000";
  if (!token.empty()) req.headers.Set("Authorization", "Negotiate " + spnego::Base64Encode(token));
  return req;
}

TEST_F(NegotiateKdc, AcceptsRealTickets) {
  struct Case {
    const char* name;
    gss_OID mech;
  };
  const Case cases[] = {
      {"SPNEGO token", kSpnegoMech},
      {"bare Kerberos token", const_cast<gss_OID>(gss_mech_krb5)},
  };
  for (const Case& c : cases) {
    // Each case needs a token of its own: the replay cache is shared by the process, and one sent
    // twice would be refused.
    const std::string token = InitialToken(c.mech);
    ASSERT_FALSE(token.empty()) << c.name;
    http::Request req = Request(token);
    http::Response resp;
    auto who = SpnegoKrb5Auth(req, resp, keytab_);
    ASSERT_OK(who) << c.name;
    EXPECT_EQ(who->username, "alice") << c.name;
    EXPECT_EQ(who->domain, "EXAMPLE.TEST") << c.name;
    EXPECT_EQ(resp.headers.Get("WWW-Authenticate"), spnego::kAcceptCompleted) << c.name;
  }
}

TEST_F(NegotiateKdc, RefusesBadTickets) {
  struct Case {
    const char* name;
    std::string token;
    std::string keytab;
    std::string error;  // a part of it
  };
  const std::string replayed = InitialToken(kSpnegoMech);
  ASSERT_FALSE(replayed.empty());
  {
    // The first use must succeed: it enters the token into the replay cache, which the "replayed"
    // case below then runs into.
    http::Request req = Request(replayed);
    http::Response resp;
    ASSERT_OK(SpnegoKrb5Auth(req, resp, keytab_));
  }
  // A token of its own, so that the changed byte is the one reason to refuse it.
  std::string garbled = InitialToken(kSpnegoMech);
  // The authenticator's ciphertext ends the token.
  garbled[garbled.size() - 20] ^= 0x55;
  const Case cases[] = {
      {"replayed", replayed, keytab_, "Request is a replay"},
      {"keytab from before a re-keying", InitialToken(kSpnegoMech), old_keytab_, "kvno 3"},
      {"garbled authenticator", garbled, keytab_, "defective token detected"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.token.empty()) << c.name;
    http::Request req = Request(c.token);
    http::Response resp;
    auto who = SpnegoKrb5Auth(req, resp, c.keytab);
    ASSERT_FALSE(who.has_value()) << c.name;
    // Two checks on one text: the common start with address and status, and then the cause that
    // tells the cases apart, such as the key version missing from the old keytab.
    EXPECT_THAT(who.error().text(), HasSubstr("127.0.0.1:40000 - SPNEGO validation error: defective token detected"))
        << c.name;
    EXPECT_THAT(who.error().text(), HasSubstr(c.error)) << c.name;
    EXPECT_EQ(resp.headers.Get("WWW-Authenticate"), spnego::kReject) << c.name;
  }
}

// alice@OTHER.TEST holds a real ticket for the service of EXAMPLE.TEST
// (the realms trust each other): it is refused either way; only the text
// differs.
TEST_F(NegotiateKdc, RefusesAnotherRealm) {
  struct Case {
    const char* name;
    OtherRealm other_realm;
    std::string error;
  };
  const Case cases[] = {
      {"as a defective credential", OtherRealm::kDefectiveCredential,
       "127.0.0.1:40000 - SPNEGO validation error: defective credential detected: KRB5_AP_REQ token not valid"},
      {"by name", OtherRealm::kNamed, "the principal alice@OTHER.TEST is not of the service's realm"},
  };
  // The cache of the other realm's client; InitialToken switches to it for one call and then back
  // to the default.
  const std::string ccache = "FILE:" + std::string(std::getenv("MURO_TEST_KRB_DIR")) + "/other.ccache";
  for (const Case& c : cases) {
    // Made anew for each case, so that the second is not refused as a replay.
    const std::string token = InitialToken(kSpnegoMech, ccache.c_str());
    ASSERT_FALSE(token.empty()) << c.name;
    http::Request req = Request(token);
    http::Response resp;
    EXPECT_ERROR_TEXT(SpnegoKrb5Auth(req, resp, keytab_, c.other_realm), c.error) << c.name;
    EXPECT_EQ(resp.headers.Get("WWW-Authenticate"), spnego::kReject) << c.name;
  }
  // The default cache is alice@EXAMPLE.TEST's again.
  http::Request req = Request(InitialToken(kSpnegoMech));
  http::Response resp;
  // kNamed changes how a client of another realm is refused and nothing for a client of the
  // service's own realm.
  auto who = SpnegoKrb5Auth(req, resp, keytab_, OtherRealm::kNamed);
  ASSERT_OK(who);
  EXPECT_EQ(who->domain, "EXAMPLE.TEST");
}

TEST_F(NegotiateKdc, RefusesBeforeTheToken) {
  struct Case {
    const char* name;
    std::string keytab;
    bool with_header;
    std::string error;
    std::string www_authenticate;
  };
  // The last keytab claims a record of 9 bytes but has the 7 of "garbage". Its length of 13 is
  // passed because the text holds zero bytes.
  const Case cases[] = {
      {"no header", keytab_, false, "client did not provide a negotiation authorization header", "Negotiate"},
      {"keytab not base64", "not base64!", true, "Error decode keytab file\n", ""},
      {"keytab not a keytab", spnego::Base64Encode(std::string("\x05\x02\x00\x00\x00\x09garbage", 13)), true,
       "Error unmarshal keytab file\n", ""},
  };
  for (const Case& c : cases) {
    // The keytab cases send a fresh token, so the keytab alone causes the error.
    http::Request req = Request(c.with_header ? InitialToken(kSpnegoMech) : "");
    http::Response resp;
    EXPECT_ERROR_TEXT(SpnegoKrb5Auth(req, resp, c.keytab), c.error) << c.name;
    // Empty text stands for a header that was not set: keytab errors return before
    // WWW-Authenticate is touched.
    EXPECT_EQ(resp.headers.Get("WWW-Authenticate"), c.www_authenticate) << c.name;
  }
}

TEST_F(NegotiateKdc, ClientAddressOfEitherFamily) {
  // Tickets carry no addresses here, so any client address is accepted;
  // this pins that an IPv6 peer does not break the check.
  const std::string token = InitialToken(kSpnegoMech);
  http::Request req = Request(token);
  // ClientIp strips the brackets and the port, so the acceptor gets "::1".
  req.remote_addr = "[::1]:40000";
  http::Response resp;
  EXPECT_OK(SpnegoKrb5Auth(req, resp, keytab_));
}

}  // namespace
}  // namespace common::krb
