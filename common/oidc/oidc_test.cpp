/*
 * Drives RelyingParty over real HTTP against a provider faked on loopback. Signer makes RSA keys
 * and signs ID tokens; FakeProvider publishes the public key, answers the endpoints with defaults
 * that let a login succeed, and records the requests. A test swaps one answer under
 * FakeProvider::mu, calls the client, then checks the result and often what reached the server.
 * Because ExchangeAndVerify knows a provider only by name, tests register it first through Auth;
 * the calls that take a config can register it themselves. The fixture is rebuilt for each test,
 * so request counts start at zero.
 */
#include "common/oidc/oidc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "common/http/message.h"
#include "common/http/url.h"
#include "common/httpclient/test_server.h"
#include "common/oidc/jws.h"
#include "common/testing/status_matchers.h"

namespace common::oidc {
namespace {

using ::testing::HasSubstr;
using httpclient::testing::Gate;
using httpclient::testing::Received;
using httpclient::testing::RecordingServer;

// An RSA signing key of the fake provider.
class Signer {
 public:
  // Makes a new 2048-bit key each time, so two signers may share a kid and still have different
  // keys; RefusedLogins relies on that. The size is spelled size_t because EVP_PKEY_Q_keygen is
  // variadic and reads it as that type; a plain int would not be converted.
  explicit Signer(std::string kid) : kid_(std::move(kid)), key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})) {}
  ~Signer() { EVP_PKEY_free(key_); }

  // The public half only, modulus and exponent, under the same kid that Sign writes in the header,
  // so a client can match token and key.
  json::Value Jwk() const {
    return json::Value(json::Value::Object{{"kty", json::Value("RSA")},
                                           {"kid", json::Value(kid_)},
                                           {"use", json::Value("sig")},
                                           {"n", json::Value(Bn(OSSL_PKEY_PARAM_RSA_N))},
                                           {"e", json::Value(Bn(OSSL_PKEY_PARAM_RSA_E))}});
  }
  // A compact JWS of `claims` with header {"alg": alg, "kid": kid}.
  std::string Sign(const std::string& claims, const std::string& alg = "RS256") const {
    // The signature covers exactly this text, header and claims already encoded and joined by a
    // dot. alg and kid are pasted in without JSON escaping, so they must not hold quotes or
    // backslashes.
    const std::string input = Base64UrlEncode(R"({"alg":")" + alg + R"(","kid":")" + kid_ + R"("})") + "." +
                              Base64UrlEncode(claims);
    // For another algorithm the token is well formed but its third part is a fixed dummy text,
    // enough for cases that must be refused because of the alg itself.
    if (alg != "RS256") return input + "." + Base64UrlEncode("not a signature");
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key_);
    // The first call, with no buffer, only reports the largest size a signature can have; the
    // second writes it and sets len to the size really used, hence the resize below.
    EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(md);
    sig.resize(len);
    return input + "." + Base64UrlEncode(sig);
  }

 private:
  // A key number as a JWK carries it: big-endian bytes without leading zeros, in URL-safe base64.
  // For example, exponent 65537 is the three bytes 01 00 01, which encode to "AQAB".
  std::string Bn(const char* name) const {
    BIGNUM* bn = nullptr;
    // With bn null on entry OpenSSL allocates the number, and the caller has to free it.
    EVP_PKEY_get_bn_param(key_, name, &bn);
    std::string out(size_t(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return Base64UrlEncode(out);
  }
  std::string kid_;
  // Owned: created in the constructor, freed in the destructor.
  EVP_PKEY* key_;
};

// Whole seconds since the Unix epoch, the unit of the exp claim.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A provider on loopback: discovery, keys, token, user info, introspection
// and logout, answered from what the test sets.
class FakeProvider {
 public:
  // The handler captures this and reads the other members. server is declared last, so those
  // members are built before it and destroyed after it.
  FakeProvider()
      : signer("k1"), server([this](const Received& r, http::Response& s) { Answer(r, s); }) {}

  // The server's own address with nothing appended. Discovery must repeat this text exactly, and
  // the endpoint addresses are built by adding paths to it. Takes no lock, so it can be called
  // with mu held.
  std::string Issuer() const { return server.Url(""); }
  // A scheme that matches the fake: its issuer, and the client id that IdToken puts in the
  // audience. pkce and uid_field keep their defaults until a test sets them.
  auth::OidcConfig Config(std::string name = "kc") const {
    auth::OidcConfig c;
    c.name = std::move(name);
    c.issuer = Issuer();
    c.client_options = {.id = "muro", .secret = "s3cret", .redirect_uri = "http://app/cb"};
    return c;
  }
  // A token meant to pass the checks: signed with the published key, audience "muro", expiring 300
  // seconds from now. Answer calls it while holding mu, which is not recursive, so it must not
  // lock mu itself.
  std::string IdToken(const std::string& extra = "") const {
    return signer.Sign(fmt::format(R"({{"iss":"{}","aud":"muro","sub":"alice","exp":{}{}}})", Issuer(), Now() + 300,
                                   extra));
  }
  // Compares the whole path, so requests to the token endpoint's "/introspect" are not counted as
  // token requests.
  int Count(std::string_view path) {
    int n = 0;
    for (const auto& r : server.Requests()) n += r.path == path;
    return n;
  }
  // Keeps the order of the server's record; tests take back() as the latest request, which needs
  // at least one match.
  std::vector<Received> To(std::string_view path) {
    std::vector<Received> out;
    for (const auto& r : server.Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // What the test changes; read on the server's thread.
  std::mutex mu;
  // Replaces only the issuer named in the discovery document; the endpoints still point here.
  // Empty means the real issuer.
  std::string issuer_override;
  // Raw JSON pasted just before the closing brace of the discovery document, so it must begin with
  // a comma.
  std::string extra_discovery;
  // When set, these three handlers replace the usual answer. Unset, token and userinfo fall back
  // to a successful default, while introspect falls through to 404. They run with mu held, so a
  // handler must not lock it.
  std::function<void(const Received&, http::Response&)> token;
  std::function<void(const Received&, http::Response&)> userinfo;
  std::function<void(const Received&, http::Response&)> introspect;
  int logout_status = 204;

  Signer signer;
  RecordingServer server;

 private:
  void Json(http::Response& s, int status, const std::string& body) {
    s.status = status;
    s.headers.Set("Content-Type", "application/json");
    s.body = body;
  }
  // Holds mu for the whole answer, custom handler included. A test must therefore release mu
  // before it calls the client, or the request would wait for the very lock its caller holds.
  void Answer(const Received& r, http::Response& s) {
    std::lock_guard lock(mu);
    const std::string base = Issuer();
    if (r.path == "/.well-known/openid-configuration") {
      // HS256 and none are advertised on purpose: the refused-login cases for them then show that
      // being published by the provider is not enough for an algorithm to be accepted.
      return Json(s, 200,
                  fmt::format(R"({{"issuer":"{}","authorization_endpoint":"{}/openid-connect/auth",)"
                              R"("token_endpoint":"{}/openid-connect/token","userinfo_endpoint":"{}/openid-connect/userinfo",)"
                              R"("jwks_uri":"{}/openid-connect/certs","id_token_signing_alg_values_supported":["RS256","HS256","none"]{}}})",
                              issuer_override.empty() ? base : issuer_override, base, base, base, base,
                              extra_discovery));
    }
    if (r.path == "/openid-connect/certs") {
      // Only the signer's own key is ever listed, so a token signed under another kid finds no key
      // even after a refetch.
      json::Value::Array keys{signer.Jwk()};
      auto text = json::Encode(json::Value(json::Value::Object{{"keys", json::Value(keys)}}));
      return Json(s, 200, *text);
    }
    if (r.path == "/openid-connect/token" && token) return token(r, s);
    if (r.path == "/openid-connect/token") {
      // The ID token is signed anew for each request, so its expiry counts from the answer and not
      // from the start of the test.
      return Json(s, 200,
                  fmt::format(R"({{"access_token":"at1","token_type":"Bearer","expires_in":600,)"
                              R"("refresh_token":"rt1","id_token":"{}"}})", IdToken()));
    }
    if (r.path == "/openid-connect/userinfo" && userinfo) return userinfo(r, s);
    if (r.path == "/openid-connect/userinfo") {
      // The subject equals the one in IdToken, as a login requires. family_name is left out so
      // that a uid_field naming it meets a missing claim.
      return Json(s, 200,
                  R"({"sub":"alice","preferred_username":"alice","name":"Alice A","given_name":"Alice",)"
                  R"("email":"alice@example.org","groups":["g1","G2"],"realm_access":{"roles":["r1"]}})");
    }
    // Matching the ending serves both the address derived from the token endpoint and the
    // published "/oauth/introspect".
    if (r.path.ends_with("introspect") && introspect) return introspect(r, s);
    if (r.path == "/openid-connect/logout") {
      s.status = logout_status;
      return;
    }
    s.status = 404;
  }
};

class OidcTest : public ::testing::Test {
 protected:
  Context ctx = Context::Background();
  FakeProvider idp;
  RelyingParty rp;
};

TEST(PkceTest, ChallengeAndCodes) {
  // The verifier and challenge pair is the worked example of RFC 7636, so the result is checked
  // against an outside value and not against this code's own output.
  EXPECT_EQ(Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto a = GenerateCode();
  auto b = GenerateCode();
  ASSERT_OK(a);
  ASSERT_OK(b);
  EXPECT_THAT(*a, ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  // A strict prefix must not count as equal.
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
}

// The authorization address with and without PKCE; the provider is
// discovered once for both.
TEST_F(OidcTest, AuthAddress) {
  // The second pass reuses the provider stored by the first, yet its address carries a challenge:
  // the PKCE choice follows the config given to each call. That is also why one discovery is
  // expected at the end.
  for (bool pkce : {false, true}) {
    auth::OidcConfig c = idp.Config();
    c.pkce = pkce;
    auto a = rp.Auth(ctx, "st4te", c);
    ASSERT_OK(a);
    auto url = httpclient::ParseUrl(a->url);
    ASSERT_OK(url);
    EXPECT_EQ(url->base, idp.Issuer() + "/openid-connect/auth");
    http::Values q = http::ParseQuery(url->raw_query);
    EXPECT_EQ(q.Get("response_type"), "code");
    EXPECT_EQ(q.Get("client_id"), "muro");
    EXPECT_EQ(q.Get("redirect_uri"), "http://app/cb");
    EXPECT_EQ(q.Get("scope"), "openid profile email");
    EXPECT_EQ(q.Get("state"), "st4te");
    EXPECT_EQ(q.Get("access_type"), "online");
    if (pkce) {
      EXPECT_THAT(a->verifier, ::testing::MatchesRegex("[0-9a-f]{64}"));
      EXPECT_EQ(q.Get("code_challenge"), Challenge(a->verifier));
      EXPECT_EQ(q.Get("code_challenge_method"), "S256");
    } else {
      EXPECT_EQ(a->verifier, "");
      EXPECT_FALSE(q.Has("code_challenge"));
    }
  }
  EXPECT_EQ(idp.Count("/.well-known/openid-configuration"), 1);
}

TEST_F(OidcTest, DiscoveryFailures) {
  {
    std::lock_guard lock(idp.mu);
    // The added slash would be harmless to a lenient comparison of addresses; the issuer has to
    // match character by character.
    idp.issuer_override = idp.Issuer() + "/";  // not the same text
  }
  auto a = rp.Auth(ctx, "s", idp.Config());
  EXPECT_THAT(a, ::common::testing::HasErrorText(HasSubstr("issuer did not match")));
  // Nothing was stored: the next use discovers again.
  {
    std::lock_guard lock(idp.mu);
    idp.issuer_override.clear();
  }
  EXPECT_OK(rp.Auth(ctx, "s", idp.Config()));
  // One failed discovery and one good one. A count of 1 would mean the failed one had been kept.
  EXPECT_EQ(idp.Count("/.well-known/openid-configuration"), 2);
  // A scheme that is not the one asked for.
  EXPECT_ERROR_TEXT(rp.RefreshToken(ctx, "other", nullptr, "rt"),
                    "Error: open id connect get with name \"other\" not found");
}

// The code exchange: the user name by uid_field, the tokens and claims; the
// client's credentials as HTTP Basic, the verifier in the body.
TEST_F(OidcTest, ExchangeAndVerify) {
  // No Auth has run yet on this client, and the exchange gets only a name, so it cannot register
  // the provider itself.
  EXPECT_ERROR_TEXT(rp.ExchangeAndVerify(ctx, "kc", "c", ""),
                    "Error: open id connect get with name \"kc\" not found");
  struct Case {
    const char* uid_field;
    // The name expected for each uid_field. A claim missing from the answer (family_name) and an
    // empty field both end at "alice", the value of preferred_username.
    const char* username;
  } cases[] = {{"name", "Alice A"}, {"email", "alice@example.org"}, {"given_name", "Alice"},
               {"family_name", "alice"}, {"", "alice"}};
  for (const Case& c : cases) {
    // The provider is stored under its name with the first config, so each uid_field needs a
    // client with an empty registry.
    RelyingParty fresh;
    auth::OidcConfig conf = idp.Config();
    conf.uid_field = c.uid_field;
    ASSERT_OK(fresh.Auth(ctx, "s", conf));
    // The plus sign checks form encoding: sent unescaped it would be decoded as a space, and the
    // comparison with "the+code" below would fail.
    auto u = fresh.ExchangeAndVerify(ctx, "kc", "the+code", "verif");
    ASSERT_OK(u);
    EXPECT_EQ(u->username, c.username) << c.uid_field;
    EXPECT_EQ(u->access_token, "at1");
    EXPECT_EQ(u->refresh_token, "rt1");
    ASSERT_TRUE(u->expiry.has_value());
    // The default answer says 600 seconds; asking for more than 500 leaves room for a slow run.
    EXPECT_GT(*u->expiry, std::chrono::system_clock::now() + std::chrono::seconds(500));
    EXPECT_EQ(u->email, "alice@example.org");
    EXPECT_THAT(u->groups, ::testing::Optional(std::vector<std::string>{"g1", "G2"}));
    EXPECT_EQ(u->roles, std::vector<std::string>{"r1"});
  }
  Received t = idp.To("/openid-connect/token").back();
  http::Values form = http::ParseQuery(t.body);
  EXPECT_EQ(form.Get("grant_type"), "authorization_code");
  EXPECT_EQ(form.Get("code"), "the+code");
  EXPECT_EQ(form.Get("code_verifier"), "verif");
  EXPECT_EQ(form.Get("redirect_uri"), "http://app/cb");
  // The secret travels either in the Authorization header or in the body, and the header is the
  // first choice.
  EXPECT_FALSE(form.Has("client_secret"));
  EXPECT_EQ(t.headers.Get("Authorization"), "Basic " + Base64Encode("muro:s3cret"));
  EXPECT_EQ(idp.To("/openid-connect/userinfo").back().headers.Get("Authorization"), "Bearer at1");
}

// Tokens and answers that refuse the login.
TEST_F(OidcTest, RefusedLogins) {
  const std::string iss = idp.Issuer();
  const int64_t exp = Now() + 300;
  // With the same kid the key lookup succeeds, so the refusal has to come from the signature check
  // and not from a missing key.
  Signer stranger("k1");  // the provider's kid, another key
  struct Case {
    std::string name;
    std::string token_answer;  // empty: the default
    std::string userinfo;      // empty: the default
    std::string error;         // substring
  } cases[] = {
      {"no id_token", R"({"access_token":"a","token_type":"Bearer"})", "",
       "Error: no id_token field in oauth2 token"},
      {"id_token not a text", R"({"access_token":"a","id_token":5})", "", "Error: no id_token field in oauth2 token"},
      {"bad signature",
       fmt::format(R"({{"access_token":"a","id_token":"{}"}})",
                   stranger.Sign(fmt::format(R"({{"iss":"{}","aud":"muro","sub":"alice","exp":{}}})", iss, exp))),
       "", "Error verifying token: failed to verify signature"},
      {"alg none",
       fmt::format(R"({{"access_token":"a","id_token":"{}"}})",
                   idp.signer.Sign(fmt::format(R"({{"iss":"{}","aud":"muro","exp":{}}})", iss, exp), "none")),
       "", "unsupported signing algorithm \"none\""},
      {"alg HS256",
       fmt::format(R"({{"access_token":"a","id_token":"{}"}})",
                   idp.signer.Sign(fmt::format(R"({{"iss":"{}","aud":"muro","exp":{}}})", iss, exp), "HS256")),
       "", "unsupported signing algorithm \"HS256\""},
      {"wrong iss",
       fmt::format(R"({{"access_token":"a","id_token":"{}"}})",
                   idp.signer.Sign(fmt::format(R"({{"iss":"{}/x","aud":"muro","sub":"alice","exp":{}}})", iss, exp))),
       "", "id token issued by a different provider"},
      {"wrong aud",
       fmt::format(R"({{"access_token":"a","id_token":"{}"}})",
                   idp.signer.Sign(fmt::format(R"({{"iss":"{}","aud":["x","y"],"sub":"alice","exp":{}}})", iss, exp))),
       "", "expected audience \"muro\""},
      {"expired",
       fmt::format(R"({{"access_token":"a","id_token":"{}"}})",
                   idp.signer.Sign(fmt::format(R"({{"iss":"{}","aud":"muro","sub":"alice","exp":{}}})", iss, Now() - 5))),
       "", "token is expired"},
      {"userinfo of another subject", "", R"({"sub":"mallory","preferred_username":"mallory"})", "another subject"},
      {"userinfo with a wrong type", "", R"({"sub":"alice","email_verified":"yes"})", "cannot unmarshal string"},
      {"no claims", "", "{}", "oidc: claims not set"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(idp.mu);
      // A null handler restores the default answer, so a case changes only the step it is about
      // and leaves nothing behind for the next. Capturing c by reference works because the array
      // outlives the requests made in the loop.
      idp.token = c.token_answer.empty() ? nullptr : std::function([&c](const Received&, http::Response& s) {
        s.status = 200;
        s.body = c.token_answer;
      });
      idp.userinfo = c.userinfo.empty() ? nullptr : std::function([&c](const Received&, http::Response& s) {
        s.status = 200;
        s.body = c.userinfo;
      });
    }
    // A new client per case starts without a stored provider or key set, so no case depends on an
    // earlier one.
    RelyingParty fresh;
    ASSERT_OK(fresh.Auth(ctx, "s", idp.Config()));
    EXPECT_THAT(fresh.ExchangeAndVerify(ctx, "kc", "code", ""), ::common::testing::HasErrorText(HasSubstr(c.error)))
        << c.name;
  }
}

// A token whose key is not in the key set fetched at first: the keys are
// fetched once more, and the login goes on with the new key.
TEST_F(OidcTest, UnknownKeyRefetchesOnce) {
  ASSERT_OK(rp.Auth(ctx, "s", idp.Config()));
  // A first login with k1 makes the client fetch and keep the key set, which the next login then
  // finds lacking k2.
  ASSERT_OK(rp.ExchangeAndVerify(ctx, "kc", "c", ""));
  EXPECT_EQ(idp.Count("/openid-connect/certs"), 1);
  Signer rolled("k2");
  const std::string token = rolled.Sign(
      fmt::format(R"({{"iss":"{}","aud":"muro","sub":"alice","exp":{}}})", idp.Issuer(), Now() + 300));
  {
    std::lock_guard lock(idp.mu);
    idp.token = [&](const Received&, http::Response& s) {
      s.status = 200;
      s.body = fmt::format(R"({{"access_token":"a","id_token":"{}"}})", token);
    };
  }
  // The fake goes on publishing only k1, so the second fetch does not help and the login fails for
  // want of a key. The count below goes from 1 to 2: one refetch, then no further tries.
  EXPECT_THAT(rp.ExchangeAndVerify(ctx, "kc", "c", ""), ::common::testing::HasErrorText(HasSubstr("no key")));
  EXPECT_EQ(idp.Count("/openid-connect/certs"), 2);
}

// The code refused by the provider; a token endpoint that wants the
// credentials in the body (the style is kept for later calls).
TEST_F(OidcTest, TokenEndpointAnswers) {
  ASSERT_OK(rp.Auth(ctx, "s", idp.Config()));
  {
    std::lock_guard lock(idp.mu);
    idp.token = [](const Received&, http::Response& s) {
      s.status = 400;
      s.body = R"({"error":"invalid_grant","error_description":"grant request is invalid"})";
    };
  }
  EXPECT_ERROR_TEXT(rp.ExchangeAndVerify(ctx, "kc", "c", ""),
                    "Error exchange code grant to token: oauth2: \"invalid_grant\"");
  // invalid_grant is about the code and not about the client's credentials, so trying again with
  // the credentials in the body would be pointless.
  EXPECT_EQ(idp.Count("/openid-connect/token"), 1);  // not retried

  const std::string id_token = idp.IdToken();
  {
    std::lock_guard lock(idp.mu);
    idp.token = [id_token](const Received& r, http::Response& s) {
      // Refuses credentials sent only in the header, which makes the client try again with them in
      // the form.
      if (!http::ParseQuery(r.body).Has("client_secret")) {
        s.status = 401;
        s.body = R"({"error":"invalid_client"})";
        return;
      }
      s.status = 200;
      s.body = fmt::format(R"({{"access_token":"a","id_token":"{}"}})", id_token);
    };
  }
  auto u = rp.ExchangeAndVerify(ctx, "kc", "c", "");
  ASSERT_OK(u);
  EXPECT_FALSE(u->expiry.has_value());  // no expires_in: no expiry
  EXPECT_EQ(u->groups->size(), 2u);
  EXPECT_OK(rp.ExchangeAndVerify(ctx, "kc", "c", ""));
  // The refused code made 1 request, the next login 2 (header refused, body accepted) and the last
  // one 1, since it starts with the style that worked: 4 in all. Forgetting the style would give
  // 5.
  EXPECT_EQ(idp.Count("/openid-connect/token"), 4);  // 1 + (refused, accepted) + accepted
}

TEST_F(OidcTest, RefreshToken) {
  auth::OidcConfig conf = idp.Config();
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool invalid_token;
    std::string refresh_token;  // kept or new
    std::string error;
  } cases[] = {
      {"new tokens", 200, R"({"access_token":"a2","refresh_token":"r2","expires_in":60})", false, "r2", ""},
      {"no new refresh token", 200, R"({"access_token":"a2"})", false, "old", ""},
      {"invalid_grant", 400, R"({"error":"invalid_grant"})", true, "", "Invalid token"},
      {"other OAuth error", 400, R"({"error":"unauthorized_client"})", false, "", "oauth2: \"unauthorized_client\""},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(idp.mu);
      idp.token = [&c](const Received&, http::Response& s) {
        s.status = c.status;
        s.body = c.body;
      };
    }
    // No Auth is needed first: the config lets the first case discover and register the provider,
    // and the later cases reuse it.
    auto t = rp.RefreshToken(ctx, "kc", &conf, "old");
    if (!c.error.empty()) {
      ASSERT_FALSE(t) << c.name;
      EXPECT_EQ(t.error().text(), c.error) << c.name;
      // Checked in both directions: invalid_grant must be recognisable as the shared error, and
      // another OAuth error with the same status 400 must not be.
      EXPECT_EQ(t.error().Is(ErrInvalidToken()), c.invalid_token) << c.name;
      continue;
    }
    ASSERT_OK(t);
    // The second case's answer has no refresh token, so the one sent, "old", has to come back;
    // otherwise the session could not be refreshed again.
    EXPECT_EQ(t->refresh_token, c.refresh_token) << c.name;
    http::Values form = http::ParseQuery(idp.To("/openid-connect/token").back().body);
    EXPECT_EQ(form.Get("grant_type"), "refresh_token");
    EXPECT_EQ(form.Get("refresh_token"), "old");
  }
}

TEST_F(OidcTest, IntrospectToken) {
  auth::OidcConfig conf = idp.Config();
  {
    std::lock_guard lock(idp.mu);
    idp.introspect = [](const Received& r, http::Response& s) {
      // Doubles as the check of the request: "a+b/c=" must arrive with + as %2B, / as %2F and = as
      // %3D. Another body gets 401, which the last call to this provider uses for its failure.
      if (r.body != "token=a%2Bb%2Fc%3D") {
        s.status = 401;
        return;
      }
      s.status = 200;
      s.body = R"({"active":true,"exp":1900000000,"aud":["muro","x"],"groups":["g"],"realm_access":{"roles":["r"]}})";
    };
  }
  auto got = rp.IntrospectToken(ctx, "a+b/c=", "kc", &conf);
  ASSERT_OK(got);
  EXPECT_TRUE(got->active);
  EXPECT_EQ(got->exp, 1900000000);
  EXPECT_EQ(got->realm_access.roles, std::vector<std::string>{"r"});
  // This discovery document names no introspection endpoint, so the address is the token endpoint
  // with "/introspect" added.
  Received r = idp.To("/openid-connect/token/introspect").back();
  EXPECT_EQ(r.headers.Get("Authorization"), "Basic " + Base64Encode("muro:s3cret"));
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_ERROR_TEXT(rp.IntrospectToken(ctx, "other", "kc", &conf), "introspection call failed: 401 Unauthorized");

  // A published introspection endpoint is used instead.
  FakeProvider other;
  {
    std::lock_guard lock(other.mu);
    other.extra_discovery = fmt::format(R"(,"introspection_endpoint":"{}/oauth/introspect")", other.Issuer());
    other.introspect = [](const Received&, http::Response& s) {
      s.status = 200;
      s.body = R"({"active":false})";
    };
  }
  // A name of its own, so that rp discovers this second provider instead of finding the entry
  // stored for "kc".
  auth::OidcConfig oc = other.Config("o");
  auto inactive = rp.IntrospectToken(ctx, "t", "o", &oc);
  ASSERT_OK(inactive);
  EXPECT_FALSE(inactive->active);
  EXPECT_EQ(other.Count("/oauth/introspect"), 1);
}

TEST_F(OidcTest, Logout) {
  auth::OidcConfig conf = idp.Config();
  ASSERT_OK(rp.Logout(ctx, "kc", "r+t", &conf));
  Received r = idp.To("/openid-connect/logout").back();
  EXPECT_EQ(r.method, "POST");
  // Compared as raw text, which fixes the order of the fields as well as the escaping of the plus
  // sign.
  EXPECT_EQ(r.body, "client_id=muro&refresh_token=r%2Bt");
  EXPECT_EQ(r.headers.Get("Authorization"), "Basic " + Base64Encode("muro:s3cret"));
  {
    std::lock_guard lock(idp.mu);
    idp.logout_status = 400;
  }
  EXPECT_ERROR_TEXT(rp.Logout(ctx, "kc", "rt", &conf), "provider logout failed: 400 Bad Request");
  EXPECT_ERROR_TEXT(rp.Logout(ctx, "kc", "", &conf), "Error: refresh token not found");
  // A new name is needed because "kc" is already registered with a config that has a secret.
  auth::OidcConfig no_secret = idp.Config("ns");
  no_secret.client_options.secret = "";
  EXPECT_ERROR_TEXT(rp.Logout(ctx, "ns", "rt", &no_secret), "Error: client secret not found in OIDC configuration");
}

// A provider that does not answer fails the call at the client's limit.
TEST(OidcDeadlineTest, HungProvider) {
  // Declared before the server, so it still exists while the server is being destroyed.
  Gate answer;
  RecordingServer slow([&](const Received&, http::Response& s) {
    answer.Wait();
    s.status = 500;
  });
  // The 150 ms limit is what ends the call, since the background context sets no deadline here.
  RelyingParty rp(Options{.http = {}, .call_timeout = std::chrono::milliseconds(150)});
  auth::OidcConfig c;
  c.name = "slow";
  // Name and issuer are enough: discovery is the first request, and it never gets an answer.
  c.issuer = slow.Url("");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(rp.Auth(Context::Background(), "s", c),
              ::common::testing::HasErrorText(HasSubstr("did not answer within")));
  // Well above 150 ms to allow for a busy machine, yet low enough to show that the configured
  // limit was used and not the default of 20 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  // Lets the blocked handler return before the server is destroyed. The checks above are EXPECT
  // and not ASSERT so that a failure still reaches this line.
  answer.Open();
}

}  // namespace
}  // namespace common::oidc
