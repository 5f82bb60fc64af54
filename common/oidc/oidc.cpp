/*
 * Signs users in through OpenID Connect providers: it builds the authorization URL, trades the
 * returned code for tokens, checks the ID token, reads the user info, and later refreshes,
 * introspects or logs out. A provider's state is built from its discovery document on first use
 * and kept in list_ under mu_, so later calls by name share it. ExchangeAndVerify only looks the
 * provider up, so an earlier call that passed its settings, normally Auth, must have registered
 * it. Requests to the provider go through Call, which limits their time; the code and refresh
 * grants also go through TokenRequest, which learns how the provider wants the client to
 * authenticate. ID tokens are checked against a cached key set that is fetched again once when no
 * key fits.
 */
#include "common/oidc/oidc.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "common/http/url.h"
#include "common/oidc/jws.h"
#include "common/redact/redact.h"
#include "common/strings/strings.h"

namespace common::oidc {

// A registered provider: its discovery document, the client settings of its
// scheme and what is learnt about it while in use.
struct RelyingParty::Provider {
  // Exactly the configured text: discovery refuses a document whose issuer differs even by a
  // trailing slash, and VerifyIdToken compares the token's "iss" with it.
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string device_authorization_endpoint;
  // Empty when not published. Registration still succeeds then, but ExchangeAndVerify fails once
  // it needs the user info.
  std::string userinfo_endpoint;
  std::string introspection_endpoint;  // empty when not published
  std::string jwks_uri;
  std::vector<std::string> algorithms;  // ours that the provider signs ID tokens with

  std::string client_id;
  std::string client_secret;
  std::string redirect_uri;
  // Chooses the user info claim that becomes the username: "name", "email" or "given_name"; every
  // other value means preferred_username.
  std::string uid_field;

  // The token endpoint takes the client's credentials in the body rather
  // than as HTTP Basic authentication (found on the first refusal).
  std::atomic<bool> credentials_in_body{false};

  // Guards keys only. The text members and algorithms are filled in before the provider enters
  // list_ and are read without a lock afterwards, so they must not change once it is shared.
  std::mutex keys_mu;
  // Unset until the first ID token is checked, then replaced as a whole by each successful fetch.
  std::optional<json::Value> keys;
};

namespace {

using httpclient::Request;
using httpclient::Response;

// "openid" is what makes the provider return an ID token, without which ExchangeAndVerify fails;
// the other two ask for the claims that fill the username and email.
constexpr std::string_view kScopes = "openid profile email";

std::string NotFound(std::string_view name) {
  return fmt::format("Error: open id connect get with name \"{}\" not found", name);
}

// A missing member and one that is not a text both read as empty, so callers need one test for
// both. They make sure first that doc is an object.
std::string StringMember(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.Find(key);
  return v != nullptr && v->GetString() != nullptr ? *v->GetString() : std::string();
}

// The OAuth error answer of a token endpoint: its code, and its text for
// callers (the code and the description, never the request).
struct OAuthError {
  std::string code;
  std::string text;
};

// A body that is not a JSON object, or has no "error" text, leaves the code empty and the text
// falls back on the HTTP status. With the code invalid_grant the text is: oauth2: "invalid_grant".
OAuthError OAuthErrorOf(const Response& r) {
  OAuthError e;
  if (auto doc = json::Parse(r.body); doc && doc->GetObject() != nullptr) {
    e.code = StringMember(*doc, "error");
  }
  e.text = e.code.empty() ? fmt::format("oauth2: cannot fetch token: {}", r.status_text)
                          : fmt::format("oauth2: \"{}\"", e.code);
  return e;
}

// A provider's answer with an OAuth error code, for callers that look at it.
class OAuthErrorPayload final : public ErrorPayload {
 public:
  // Travels inside the error so that RefreshToken can recognise invalid_grant by its code instead
  // of searching the message.
  explicit OAuthErrorPayload(std::string code) : code(std::move(code)) {}
  std::string code;
};

// Reads a successful token answer. The expiry stays unset when "expires_in" is missing, null,
// unreadable, zero or negative, and ExchangeAndVerify then uses the token without refreshing it.
// When doc_out is not null it receives the whole document, and only on success; that is how the
// caller gets at "id_token".
Result<Token> ParseToken(const Response& r, json::Value* doc_out) {
  auto doc = json::Parse(r.body);
  if (!doc || doc->GetObject() == nullptr) return Err("oauth2: server response is not a JSON object");
  Token t;
  t.access_token = StringMember(*doc, "access_token");
  t.refresh_token = StringMember(*doc, "refresh_token");
  if (t.access_token.empty()) return Err("oauth2: server response missing access_token");
  if (const json::Value* in = doc->Find("expires_in"); in != nullptr && !in->is_null()) {
    std::optional<int64_t> seconds = in->GetInt();
    // The lifetime is also taken as a text, so "3600" counts like 3600. std::stoll throws on text
    // that is no number or is out of range; swallowing that leaves the expiry unset rather than
    // failing an otherwise good answer.
    if (!seconds && in->GetString() != nullptr) {
      try {
        seconds = std::stoll(*in->GetString());
      } catch (...) {
      }
    }
    // The lifetime is relative, so it is fixed to the local clock here: 3600 read at 12:00:00
    // expires at 13:00:00.
    if (seconds && *seconds > 0) t.expiry = std::chrono::system_clock::now() + std::chrono::seconds(*seconds);
  }
  if (doc_out != nullptr) *doc_out = std::move(*doc);
  return t;
}

std::string Hex(const unsigned char* bytes, size_t n) {
  return strings::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

}  // namespace

// The function-local static gives one shared object, built on first use, so callers can recognise
// the error with Is().
const Error& ErrInvalidToken() {
  static const Error e = Error::Sentinel("Invalid token");
  return e;
}

bool Audience::Contains(std::string_view id) const {
  return std::find(values.begin(), values.end(), id) != values.end();
}

// The "aud" claim may be one text or a list of them. The old values are cleared first, and a
// failure in the middle of a list leaves the items before it in place, so use the values only
// after Ok. An empty list is Ok but contains no client.
Status Audience::ReadJson(const json::Value& v) {
  values.clear();
  if (const std::string* s = v.GetString()) {
    values.push_back(*s);
    return Ok();
  }
  if (const auto* list = v.GetArray()) {
    for (const auto& item : *list) {
      if (item.GetString() == nullptr) return Err("json: cannot unmarshal audience: not a text");
      values.push_back(*item.GetString());
    }
    return Ok();
  }
  return Err("json: cannot unmarshal audience: neither a text nor a list of texts");
}

// Makes the PKCE verifier: 32 random bytes written as 64 hex characters, which fits the 43 to 128
// characters that PKCE allows.
Result<std::string> GenerateCode() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return Err(Error::Wrap("could not generate PKCE code", Error::New("random source failed")));
  }
  std::string out = Hex(bytes, sizeof bytes);
  // A plain memset of a buffer that is not read again may be optimised away; OPENSSL_cleanse is
  // not. The hex copy lives on in the result.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

// The S256 method of PKCE. The hash covers the verifier's characters as sent, not the random bytes
// behind them, because the provider hashes the text it receives. The 32-byte digest becomes 43
// characters without padding.
std::string Challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The time taken does not depend on where the contents differ, though a difference in length shows
// at once. Empty input is answered before CRYPTO_memcmp, as an empty view may hold a null pointer.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// http_ reads options_ after the move, not the emptied parameter, so options_ has to stay declared
// before http_ in the class.
RelyingParty::RelyingParty(Options options) : options_(std::move(options)), http_(options_.http) {}
RelyingParty::~RelyingParty() = default;

// Runs the request under the shorter of the caller's own limit and call_timeout. If only the
// bounded context is done, our limit was the cause and the error says so; if the caller's context
// is done too, the transport error passes through unchanged. The HTTP status is left for callers
// to check.
Result<Response> RelyingParty::Call(const Context& ctx, const Request& req) const {
  const Context bounded = ctx.WithTimeout(options_.call_timeout);
  auto r = http_.Do(bounded, req);
  // Name the limit rather than an unexplained transport failure.
  if (!r && bounded.Done() && !ctx.Done()) {
    // Only the base of the URL goes into the message, after redaction, and nothing of a URL that
    // does not parse.
    auto url = httpclient::ParseUrl(req.url);
    return Errf("{} \"{}\": the provider did not answer within {} ms", req.method,
                url ? redact::UserInfo(url->base) : std::string(), options_.call_timeout.count());
  }
  return r;
}

// Returns null for an unknown name. The shared pointer keeps the provider usable after the lock is
// released, even if its entry in list_ is replaced meanwhile.
std::shared_ptr<RelyingParty::Provider> RelyingParty::Find(std::string_view name) {
  std::shared_lock lock(mu_);
  auto it = list_.find(name);
  return it == list_.end() ? nullptr : it->second;
}

// Returns the registered provider or registers it through discovery. Once a name is registered its
// config is not looked at again, so changed settings do not reach an existing entry. A null
// config, or one for another name, gives the not-found error for a name that is not registered.
Result<std::shared_ptr<RelyingParty::Provider>> RelyingParty::LoadOrInit(const Context& ctx, std::string_view name,
                                                                         const auth::OidcConfig* config) {
  if (auto p = Find(name)) return p;
  if (config == nullptr || config->name != name) return Err(NotFound(name));

  // Discovery, outside the lock.
  std::string issuer = config->issuer;
  // Only the request URL loses trailing slashes, so that an issuer ending in "/a/" asks for
  // "/a/.well-known/..." and not "/a//.well-known/...". The issuer itself stays untouched for the
  // exact comparison below.
  std::string base = issuer;
  while (!base.empty() && base.back() == '/') base.pop_back();
  Request req{
      .method = "GET", .url = base + "/.well-known/openid-configuration", .headers = {}, .body = {}, .basic_auth = {}};
  ASSIGN_OR_RETURN(Response r, Call(ctx, req));
  if (r.status != 200) return Errf("oidc: discovery of \"{}\" answered {}", issuer, r.status_text);
  auto doc = json::Parse(r.body);
  if (!doc || doc->GetObject() == nullptr) return Errf("oidc: discovery of \"{}\": not a JSON object", issuer);
  const std::string found = StringMember(*doc, "issuer");
  if (found != issuer) {
    return Errf("oidc: issuer did not match the issuer returned by provider, expected \"{}\" got \"{}\"", issuer,
                found);
  }
  auto p = std::make_shared<Provider>();
  p->issuer = found;
  p->authorization_endpoint = StringMember(*doc, "authorization_endpoint");
  p->token_endpoint = StringMember(*doc, "token_endpoint");
  p->device_authorization_endpoint = StringMember(*doc, "device_authorization_endpoint");
  p->userinfo_endpoint = StringMember(*doc, "userinfo_endpoint");
  p->introspection_endpoint = StringMember(*doc, "introspection_endpoint");
  p->jwks_uri = StringMember(*doc, "jwks_uri");
  // Sign-in cannot work without these three. The other endpoints may be empty and are dealt with
  // where they are used.
  if (p->authorization_endpoint.empty() || p->token_endpoint.empty() || p->jwks_uri.empty()) {
    return Errf("oidc: discovery of \"{}\" lacks an authorization, token or key set endpoint", issuer);
  }
  std::vector<std::string> published;
  if (const json::Value* algs = doc->Find("id_token_signing_alg_values_supported"); algs && algs->GetArray()) {
    for (const auto& a : *algs->GetArray()) {
      if (a.GetString() != nullptr) published.push_back(*a.GetString());
    }
  } else {
    published.push_back("RS256");  // the default of the discovery document
  }
  // Keeps the overlap of both lists, in our order and without duplicates: ["HS256", "RS256"]
  // leaves RS256 alone. RS256 is assumed only when the member is missing or not a list; a
  // published empty list stays empty.
  for (std::string_view ours : SupportedJwsAlgorithms()) {
    if (std::find(published.begin(), published.end(), ours) != published.end()) p->algorithms.emplace_back(ours);
  }
  p->client_id = config->client_options.id;
  p->client_secret = config->client_options.secret;
  p->redirect_uri = config->client_options.redirect_uri;
  p->uid_field = config->uid_field;

  // Locked for the insert only, so a slow discovery does not hold up other providers. When two
  // first calls for one name overlap, the later insert replaces the earlier, whose caller goes on
  // with its own object.
  std::unique_lock lock(mu_);
  list_[config->name] = p;
  return p;
}

// Builds the URL to send the user to. The caller has to keep out.verifier and hand it to
// ExchangeAndVerify with the code; it stays empty without PKCE. Whether PKCE is used comes from
// the config passed in, while the client id and redirect URI come from the registered provider.
Result<AuthRequest> RelyingParty::Auth(const Context& ctx, std::string_view state, const auth::OidcConfig& config) {
  ASSIGN_OR_RETURN(std::shared_ptr<Provider> p, LoadOrInit(ctx, config.name, &config));
  http::Values q;
  q.Add("access_type", "online");
  q.Add("client_id", p->client_id);
  q.Add("redirect_uri", p->redirect_uri);
  q.Add("response_type", "code");
  q.Add("scope", std::string(kScopes));
  q.Add("state", std::string(state));
  AuthRequest out;
  if (config.pkce) {
    auto verifier = GenerateCode();
    if (!verifier) return Err("Error: failed to generate pkce challenge\n");
    out.verifier = std::move(*verifier);
    q.Add("code_challenge", Challenge(out.verifier));
    q.Add("code_challenge_method", "S256");
  }
  out.url = p->authorization_endpoint;
  // The endpoint may carry a query of its own: "/auth" continues with "?access_type=...",
  // "/auth?x=1" with "&access_type=...".
  out.url += p->authorization_endpoint.find('?') == std::string::npos ? '?' : '&';
  out.url += q.Encode();
  return out;
}

// Posts a grant to the token endpoint, at most twice, starting with the authentication style last
// stored for the provider. A transport error or timeout ends it at once, without a second attempt.
// raw, which may be null, receives the full answer.
Result<Token> RelyingParty::TokenRequest(const Context& ctx, Provider& p, http::Values form, json::Value* raw) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool in_body = p.credentials_in_body.load();
    Request req{.method = "POST", .url = p.token_endpoint, .headers = {}, .body = {}, .basic_auth = {}};
    // Copied afresh for each attempt, so credentials put in the body for one style do not leak
    // into a retry with the other.
    http::Values body = form;
    if (in_body) {
      body.Add("client_id", p.client_id);
      if (!p.client_secret.empty()) body.Add("client_secret", p.client_secret);
    } else {
      // RFC 6749 section 2.3.1: both parts form-encoded.
      req.basic_auth = httpclient::BasicAuth{http::QueryEscape(p.client_id), http::QueryEscape(p.client_secret)};
    }
    req.Form(body);
    req.AddHeader("Accept", "application/json");
    ASSIGN_OR_RETURN(Response r, Call(ctx, req));
    if (r.status >= 200 && r.status < 300) return ParseToken(r, raw);
    OAuthError e = OAuthErrorOf(r);
    // A refused client authentication is tried once in the other style,
    // which is then kept for this provider.
    if (attempt == 0 && (r.status == 401 || e.code == "invalid_client")) {
      // Stores the opposite of what this attempt used rather than flipping the current value. Two
      // parallel requests that were both refused with Basic thus both store true, instead of
      // undoing each other.
      p.credentials_in_body.store(!in_body);
      continue;
    }
    // Other refusals, such as invalid_grant with status 400, end here on the first attempt, and a
    // second 401 does too.
    return Err(Error::WithPayload(e.text, std::make_shared<OAuthErrorPayload>(e.code)));
  }
  return Err("oauth2: the token endpoint refused the client's credentials");
}

// Returns a copy of the key set, so callers use it without the lock. The lock is not held during
// the fetch, and a failed refetch leaves the earlier keys in place.
Result<json::Value> RelyingParty::Keys(const Context& ctx, Provider& p, bool refetch) {
  {
    std::lock_guard lock(p.keys_mu);
    if (p.keys && !refetch) return *p.keys;
  }
  ASSIGN_OR_RETURN(Response r,
                   Call(ctx, Request{.method = "GET", .url = p.jwks_uri, .headers = {}, .body = {}, .basic_auth = {}}));
  if (r.status != 200) return Errf("oidc: fetching keys answered {}", r.status_text);
  auto doc = json::Parse(r.body);
  if (!doc || doc->Find("keys") == nullptr) return Err("oidc: the key set is not a JSON object with keys");
  std::lock_guard lock(p.keys_mu);
  p.keys = *doc;
  return *doc;
}

// Checks the signature first and reads claims only from the verified payload, then issuer,
// audience and expiry. Returns the "sub" claim, which ExchangeAndVerify compares with the user
// info.
Result<std::string> RelyingParty::VerifyIdToken(const Context& ctx, Provider& p, std::string_view id_token) {
  ASSIGN_OR_RETURN(json::Value keys, Keys(ctx, p, false));
  auto payload = VerifyJws(id_token, keys, p.algorithms);
  // Only a missing key leads to another fetch. A wrong signature or algorithm fails straight away,
  // as fresh keys are not expected to change that.
  if (!payload && payload.error().Is(ErrNoMatchingKey())) {
    // The provider may have rolled its keys since they were fetched.
    ASSIGN_OR_RETURN(keys, Keys(ctx, p, true));
    payload = VerifyJws(id_token, keys, p.algorithms);
  }
  if (!payload) return Err(payload.error());
  auto claims = json::Parse(*payload);
  if (!claims || claims->GetObject() == nullptr) return Err("oidc: malformed jwt payload");
  if (StringMember(*claims, "iss") != p.issuer) {
    return Errf("oidc: id token issued by a different provider, expected \"{}\" got \"{}\"", p.issuer,
                StringMember(*claims, "iss"));
  }
  Audience aud;
  // It is enough for our client id to be among the audiences: ["a", "b"] passes for the client
  // "b". A missing or malformed claim fails like a foreign one.
  if (const json::Value* a = claims->Find("aud"); a == nullptr || !aud.ReadJson(*a) || !aud.Contains(p.client_id)) {
    return Errf("oidc: expected audience \"{}\"", p.client_id);
  }
  const json::Value* exp = claims->Find("exp");
  const std::optional<double> exp_s = exp == nullptr ? std::nullopt : exp->GetNumber();
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!exp_s) return Err("oidc: id token has no expiry");
  // "exp" counts seconds since the Unix epoch and may have a fraction. There is no allowance for
  // clock differences, and a token whose expiry equals the present moment is already expired.
  if (*exp_s <= now) return Err("oidc: token is expired");
  return StringMember(*claims, "sub");
}

// Finishes the sign-in that Auth began. Nothing is returned until the ID token has been verified
// and the user info matches it. An empty verifier means that the sign-in ran without PKCE.
Result<UserInfo> RelyingParty::ExchangeAndVerify(const Context& ctx, std::string_view name, std::string_view code,
                                                 std::string_view verifier) {
  std::shared_ptr<Provider> p = Find(name);
  if (p == nullptr) return Err(NotFound(name));

  // The redirect URI must repeat the one Auth sent, which is why both take it from the provider.
  http::Values form;
  form.Add("grant_type", "authorization_code");
  form.Add("code", std::string(code));
  form.Add("redirect_uri", p->redirect_uri);
  if (!verifier.empty()) form.Add("code_verifier", std::string(verifier));
  json::Value doc;
  auto token = TokenRequest(ctx, *p, form, &doc);
  if (!token) return Wrapf(token.error(), "Error exchange code grant to token");

  const json::Value* id_token = doc.Find("id_token");
  if (id_token == nullptr || id_token->GetString() == nullptr) return Err("Error: no id_token field in oauth2 token");
  auto subject = VerifyIdToken(ctx, *p, *id_token->GetString());
  if (!subject) return Wrapf(subject.error(), "Error verifying token");

  // An access token that has already expired is refreshed before use.
  if (token->expiry && *token->expiry <= std::chrono::system_clock::now() && !token->refresh_token.empty()) {
    http::Values refresh;
    refresh.Add("grant_type", "refresh_token");
    refresh.Add("refresh_token", token->refresh_token);
    auto fresh = TokenRequest(ctx, *p, refresh, nullptr);
    if (!fresh) return Wrapf(fresh.error(), "Error getting user info");
    // A provider may leave the refresh token out of its answer, meaning that the old one stays in
    // use; without this the user would end up with none.
    if (fresh->refresh_token.empty()) fresh->refresh_token = token->refresh_token;
    token = std::move(fresh);
  }
  if (p->userinfo_endpoint.empty()) return Err("Error getting user info: oidc: user info endpoint is not supported by this provider");
  Request req{.method = "GET", .url = p->userinfo_endpoint, .headers = {}, .body = {}, .basic_auth = {}};
  req.AddHeader("Authorization", "Bearer " + token->access_token);
  req.AddHeader("Accept", "application/json");
  auto answer = Call(ctx, req);
  if (!answer) return Wrapf(answer.error(), "Error getting user info");
  if (answer->status != 200) return Errf("Error getting user info: {}", answer->status_text);
  auto claims = json::Parse(answer->body);
  if (!claims) return Errf("Error getting user info: oidc: failed to decode userinfo: {}", claims.error().text());
  // Null and {} hold no claims to build a user from, so they get their own error before decoding.
  if (claims->is_null() || (claims->GetObject() != nullptr && claims->GetObject()->empty())) {
    return Err("oidc: claims not set");
  }
  UserProfile profile;
  RETURN_IF_ERROR(json::Decode(answer->body, profile));
  // The user info must be about the user the ID token names.
  if (profile.sub != *subject) return Err("Error getting user info: oidc: user info is about another subject");

  UserInfo u;
  u.access_token = token->access_token;
  u.refresh_token = token->refresh_token;
  u.expiry = token->expiry;
  u.introspect_at = std::chrono::system_clock::now();
  if (p->uid_field == "name") {
    u.username = profile.name;
  } else if (p->uid_field == "email") {
    u.username = profile.email;
  } else if (p->uid_field == "given_name") {
    u.username = profile.given_name;
  } else {
    u.username = profile.preferred_username;
  }
  u.email = profile.email;
  u.groups = profile.groups;
  u.roles = profile.realm_access.roles;
  return u;
}

Status RelyingParty::Logout(const Context& ctx, std::string_view name, std::string_view refresh_token,
                            const auth::OidcConfig* config) {
  ASSIGN_OR_RETURN(std::shared_ptr<Provider> p, LoadOrInit(ctx, name, config));
  std::string url = p->authorization_endpoint;
  // Derives the logout address from the authorization endpoint: ".../openid-connect/auth" becomes
  // ".../openid-connect/logout".
  strings::ReplaceAll(url, "openid-connect/auth", "openid-connect/logout");
  if (p->client_id.empty()) return Err("Error: client id not found in OIDC configuration");
  if (p->client_secret.empty()) return Err("Error: client secret not found in OIDC configuration");
  if (refresh_token.empty()) return Err("Error: refresh token not found");
  Request req{.method = "POST", .url = url, .headers = {}, .body = {}, .basic_auth = {}};
  req.body = "client_id=" + http::QueryEscape(p->client_id) + "&refresh_token=" + http::QueryEscape(refresh_token);
  req.AddHeader("Content-Type", "application/x-www-form-urlencoded");
  req.basic_auth = httpclient::BasicAuth{p->client_id, p->client_secret};
  ASSIGN_OR_RETURN(Response r, Call(ctx, req));
  // Any 2xx counts as success, so a 204 without a body is fine.
  if (r.status < 200 || r.status >= 300) return Errf("provider logout failed: {}", r.status_text);
  return Ok();
}

// Asks the provider about an access token. Success means only that the provider answered: a token
// that is no longer active is also reported with status 200, so callers must look at the returned
// fields.
Result<IntrospectionResponse> RelyingParty::IntrospectToken(const Context& ctx, std::string_view access_token,
                                                            std::string_view name, const auth::OidcConfig* config) {
  ASSIGN_OR_RETURN(std::shared_ptr<Provider> p, LoadOrInit(ctx, name, config));
  // Without a published endpoint the address is built from the token endpoint: ".../token" becomes
  // ".../token/introspect".
  const std::string url =
      p->introspection_endpoint.empty() ? fmt::format("{}/introspect", p->token_endpoint) : p->introspection_endpoint;
  Request req{.method = "POST", .url = url, .headers = {}, .body = {}, .basic_auth = {}};
  req.body = "token=" + http::QueryEscape(access_token);
  req.AddHeader("Content-Type", "application/x-www-form-urlencoded");
  req.basic_auth = httpclient::BasicAuth{p->client_id, p->client_secret};
  ASSIGN_OR_RETURN(Response r, Call(ctx, req));
  if (r.status != 200) return Errf("introspection call failed: {}", r.status_text);
  IntrospectionResponse out;
  RETURN_IF_ERROR(json::Decode(r.body, out));
  return out;
}

Result<Token> RelyingParty::RefreshToken(const Context& ctx, std::string_view name, const auth::OidcConfig* config,
                                         std::string_view refresh_token) {
  ASSIGN_OR_RETURN(std::shared_ptr<Provider> p, LoadOrInit(ctx, name, config));
  http::Values form;
  form.Add("grant_type", "refresh_token");
  form.Add("refresh_token", std::string(refresh_token));
  auto t = TokenRequest(ctx, *p, form, nullptr);
  if (!t) {
    // invalid_grant means the refresh token itself is refused, so it becomes the shared
    // ErrInvalidToken. Other failures, such as a timeout, pass through unchanged so that callers
    // can tell the two apart.
    if (const auto* e = t.error().Find<OAuthErrorPayload>(); e != nullptr && e->code == "invalid_grant") {
      return Err(ErrInvalidToken());
    }
    return Err(t.error());
  }
  // Hands back the token that was sent when the provider issues no new one, so the caller can
  // store the result as it is.
  if (t->refresh_token.empty()) t->refresh_token = std::string(refresh_token);
  return t;
}

}  // namespace common::oidc
