// The OpenID Connect relying party of both servers: providers discovered
// from their issuers on first use, the authorization address of a login
// (with PKCE S256), the code exchange with the ID token's check and the user
// info, the provider's logout, token introspection (RFC 7662) and the
// refresh of an access token.
//
// The provider of a scheme is looked up in the registry under its read lock,
// discovered outside any lock (the discovery document's issuer must equal
// the configured one exactly) and stored under the write lock; a concurrent
// first use may discover twice and the later store wins. A failed discovery
// stores nothing. An entry is never changed after it is stored, except for
// its key set, refetched once when a token names a key it lacks, and the
// client authentication the token endpoint was found to accept.
//
// The ID token is checked here against the provider's key set (jws.h): an
// allowed public-key algorithm that the provider publishes, the issuer, the
// client id in the audience, the expiry. No nonce is sent: the code flow is
// bound to the browser by the single-use state and, with PKCE, the verifier.
//
// Every call to the provider ends with the caller's context or after
// `call_timeout`, whichever comes first, so a hung provider fails the caller
// clearly. Certificates are verified (httpclient).
//
// Client secrets, access and refresh tokens, codes and verifiers are never
// logged nor put into an error text.
//
// Thread-safety: a RelyingParty may be used from any number of threads.
//
//   oidc::RelyingParty rp;
//   ASSIGN_OR_RETURN(oidc::AuthRequest a, rp.Auth(ctx, state, *scheme));
//   ... the browser comes back with code and state ...
//   ASSIGN_OR_RETURN(oidc::UserInfo u, rp.ExchangeAndVerify(ctx, scheme->name, code, a.verifier));
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/auth/schemes.h"
#include "common/base/context.h"
#include "common/base/error.h"
#include "common/httpclient/httpclient.h"
#include "common/json/json.h"

namespace common::oidc {

using TimePoint = std::chrono::system_clock::time_point;

// "Invalid token": the provider refused a refresh token (OAuth error
// "invalid_grant"). One shared value; test with Error::Is.
const Error& ErrInvalidToken();

// A token answer of the provider.
struct Token {
  std::string access_token;
  std::string refresh_token;
  std::optional<TimePoint> expiry;  // none when the answer gave no expires_in
};

// The outcome of a login.
struct UserInfo {
  std::string access_token;
  std::string refresh_token;
  std::optional<TimePoint> expiry;
  TimePoint introspect_at;  // when the user info was made
  std::string username;
  std::string email;
  std::optional<std::vector<std::string>> groups;  // none: no "groups" claim
  std::vector<std::string> roles;                  // "roles" of "realm_access"
};

// What the callback stores for a new session.
struct Session {
  UserInfo user_info;
  std::string provider;                // the scheme's name
  std::string introspection_interval;  // "N seconds"
};

// The token state of a session as the upkeep reads it.
struct SessionInfo {
  bool is_active = false;
  std::string action;  // "refresh", "introspection" or "no_action"
  std::string access_token;
  std::string refresh_token;
  std::string provider;
  std::string introspect_interval;
};

// An audience claim: one text or a list of texts.
struct Audience {
  std::vector<std::string> values;
  bool Contains(std::string_view id) const;
  Status ReadJson(const json::Value& v);
};

struct RealmAccess {
  std::vector<std::string> roles;
  static constexpr auto kJsonFields = std::tuple{json::Field("roles", &RealmAccess::roles)};
};

// The user-info claims.
struct UserProfile {
  int64_t exp = 0;
  int64_t iat = 0;
  int64_t auth_time = 0;
  std::string jti, iss;
  Audience aud;
  std::string sub, typ, azp, sid, at_hash, acr, upn;
  bool email_verified = false;
  RealmAccess realm_access;
  std::string name;
  std::optional<std::vector<std::string>> groups;
  std::vector<std::string> roles;
  std::string preferred_username, given_name, family_name, email;
  bool active = false;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("exp", &UserProfile::exp),
      json::Field("iat", &UserProfile::iat),
      json::Field("auth_time", &UserProfile::auth_time),
      json::Field("jti", &UserProfile::jti),
      json::Field("iss", &UserProfile::iss),
      json::Field("aud", &UserProfile::aud),
      json::Field("sub", &UserProfile::sub),
      json::Field("typ", &UserProfile::typ),
      json::Field("azp", &UserProfile::azp),
      json::Field("sid", &UserProfile::sid),
      json::Field("at_hash", &UserProfile::at_hash),
      json::Field("acr", &UserProfile::acr),
      json::Field("upn", &UserProfile::upn),
      json::Field("email_verified", &UserProfile::email_verified),
      json::Field("realm_access", &UserProfile::realm_access),
      json::Field("name", &UserProfile::name),
      json::Field("groups", &UserProfile::groups),
      json::Field("roles", &UserProfile::roles),
      json::Field("preferred_username", &UserProfile::preferred_username),
      json::Field("given_name", &UserProfile::given_name),
      json::Field("family_name", &UserProfile::family_name),
      json::Field("email", &UserProfile::email),
      json::Field("active", &UserProfile::active),
  };
};

// The answer of the introspection endpoint.
struct IntrospectionResponse {
  int64_t exp = 0;
  int64_t iat = 0;
  int64_t auth_time = 0;
  std::string jti, iss;
  Audience aud;
  std::string sub, typ, azp, sid, acr;
  std::vector<std::string> allowed_origins;
  RealmAccess realm_access;
  std::string scope;
  bool email_verified = false;
  std::vector<std::string> roles;
  std::string name;
  std::vector<std::string> groups;
  std::string preferred_username, given_name, family_name, email, client_id, username, token_type;
  bool active = false;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("exp", &IntrospectionResponse::exp),
      json::Field("iat", &IntrospectionResponse::iat),
      json::Field("auth_time", &IntrospectionResponse::auth_time),
      json::Field("jti", &IntrospectionResponse::jti),
      json::Field("iss", &IntrospectionResponse::iss),
      json::Field("aud", &IntrospectionResponse::aud),
      json::Field("sub", &IntrospectionResponse::sub),
      json::Field("typ", &IntrospectionResponse::typ),
      json::Field("azp", &IntrospectionResponse::azp),
      json::Field("sid", &IntrospectionResponse::sid),
      json::Field("acr", &IntrospectionResponse::acr),
      json::Field("allowed-origins", &IntrospectionResponse::allowed_origins),
      json::Field("realm_access", &IntrospectionResponse::realm_access),
      json::Field("scope", &IntrospectionResponse::scope),
      json::Field("email_verified", &IntrospectionResponse::email_verified),
      json::Field("roles", &IntrospectionResponse::roles),
      json::Field("name", &IntrospectionResponse::name),
      json::Field("groups", &IntrospectionResponse::groups),
      json::Field("preferred_username", &IntrospectionResponse::preferred_username),
      json::Field("given_name", &IntrospectionResponse::given_name),
      json::Field("family_name", &IntrospectionResponse::family_name),
      json::Field("email", &IntrospectionResponse::email),
      json::Field("client_id", &IntrospectionResponse::client_id),
      json::Field("username", &IntrospectionResponse::username),
      json::Field("token_type", &IntrospectionResponse::token_type),
      json::Field("active", &IntrospectionResponse::active),
  };
};

// The start of a login.
struct AuthRequest {
  std::string url;       // the provider's authorization address
  std::string verifier;  // the PKCE code verifier; empty without PKCE
};

// 32 random bytes from OpenSSL's generator as 64 lowercase hexadecimal
// characters: a PKCE code verifier or a login's state. Error: "could not
// generate PKCE code: ...".
Result<std::string> GenerateCode();
// The PKCE S256 challenge of a verifier: unpadded URL-safe base64 of the
// SHA-256 of its text.
std::string Challenge(std::string_view verifier);
// Whether two texts are equal, in time that depends on their lengths only.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

struct Options {
  httpclient::Options http;  // its ca_file for tests
  // Bounds every call to a provider, within the caller's context.
  std::chrono::milliseconds call_timeout{std::chrono::seconds(20)};
};

class RelyingParty {
 public:
  RelyingParty() : RelyingParty(Options{}) {}
  explicit RelyingParty(Options options);
  ~RelyingParty();

  // The authorization address for `state` (with PKCE when the scheme asks
  // for it) and the verifier to keep for the code exchange. Errors: the
  // discovery's; "Error: failed to generate pkce challenge\n".
  Result<AuthRequest> Auth(const Context& ctx, std::string_view state, const auth::OidcConfig& config);

  // Exchanges the code (with the verifier, when not empty) at the provider
  // registered as `name`, checks the ID token and reads the user info.
  // Errors: "Error: open id connect get with name \"NAME\" not found" (not
  // registered since the start), "Error exchange code grant to token:
  // ...", "Error: no id_token field in oauth2 token", "Error verifying
  // token: ...", "Error getting user info: ...", "oidc: claims not set",
  // the claims' decoding.
  Result<UserInfo> ExchangeAndVerify(const Context& ctx, std::string_view name, std::string_view code,
                                     std::string_view verifier);

  // Ends the session at the provider with its refresh token: a POST to the
  // authorization endpoint's ".../openid-connect/logout". An answer outside
  // 2xx is a failure ("provider logout failed: STATUS").
  Status Logout(const Context& ctx, std::string_view name, std::string_view refresh_token,
                const auth::OidcConfig* config);

  // Asks the provider about an access token: at the published
  // introspection_endpoint, else at the token endpoint + "/introspect".
  // Errors: "introspection call failed: STATUS TEXT" for a status other
  // than 200, the decoding's.
  Result<IntrospectionResponse> IntrospectToken(const Context& ctx, std::string_view access_token,
                                                std::string_view name, const auth::OidcConfig* config);

  // New tokens for a refresh token; the old refresh token is kept when the
  // answer carries none. Error: ErrInvalidToken() for "invalid_grant".
  Result<Token> RefreshToken(const Context& ctx, std::string_view name, const auth::OidcConfig* config,
                             std::string_view refresh_token);

  struct Provider;

 private:
  Result<std::shared_ptr<Provider>> LoadOrInit(const Context& ctx, std::string_view name,
                                               const auth::OidcConfig* config);
  std::shared_ptr<Provider> Find(std::string_view name);
  Result<httpclient::Response> Call(const Context& ctx, const httpclient::Request& req) const;
  Result<Token> TokenRequest(const Context& ctx, Provider& p, http::Values form, json::Value* raw);
  Result<json::Value> Keys(const Context& ctx, Provider& p, bool refetch);
  Result<std::string> VerifyIdToken(const Context& ctx, Provider& p, std::string_view id_token);

  Options options_;
  httpclient::Client http_;
  std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Provider>, std::less<>> list_;
};

}  // namespace common::oidc
