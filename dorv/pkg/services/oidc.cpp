/*
 * Finishes an OpenID Connect sign-in and runs the token tasks of sessions already signed in.
 * InitOidc fills the runtime's cipher, relying party and upkeep at start-up, and the other
 * functions read them from there. Callback checks the state, exchanges the code for a user, then
 * creates the session and its token row, undoing the session if a required later step fails.
 * UpdateToken and IntrospectToken share the check in TaskScheme and leave the work to
 * common::oidc.
 */
#include "dorv/pkg/services/oidc.h"

#include <chrono>
#include <memory>
#include <utility>

#include "common/http/cookie.h"
#include "common/http/message.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "common/oidc/token_cipher.h"
#include "common/oidc/tokens.h"
#include "common/oidc/upkeep.h"
#include "common/pg/pool.h"
#include "common/pg/result.h"
#include "dorv/init/auth/auth.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/envelope.h"
#include "dorv/pkg/services/internal/sign_in.h"
#include "dorv/pkg/services/session.h"
#include "dorv/pkg/services/statements.h"

namespace dorv::services {
namespace {

using common::http::Request;
using common::http::Response;

// Null when no auth configuration is loaded or no "oidc" scheme has this name. The pointer belongs
// to the table in rt.auth and lives no longer than that.
const common::auth::OidcConfig* SchemeOf(const Runtime& rt, std::string_view name) {
  if (rt.auth == nullptr) return nullptr;
  const auto& table = rt.auth->schemes.tables.oidc;
  auto it = table.find(std::string(name));
  return it == table.end() ? nullptr : it->second.get();
}

// OIDC_STATE and OIDC_PKCE serve one callback, whatever its outcome.
void ClearSignInCookies(Response& resp) {
  for (const char* name : {"OIDC_STATE", "OIDC_PKCE"}) {
    // The negative max_age goes out as Max-Age=0, which makes the browser drop the cookie.
    resp.SetCookie(common::http::Cookie{.name = name,
                                        .max_age = -1,
                                        .http_only = true,
                                        .secure = internal::SecureCookies(),
                                        .same_site = common::http::SameSite::kLax});
  }
}

// The scheme named by the cookie OIDC_STATE when its state is `state`.
std::optional<std::string> StateScheme(const Request& req, const std::string& state) {
  auto cookie = req.GetCookie("OIDC_STATE");
  if (!cookie) return std::nullopt;
  // Splits at the first dot, so the state may hold none while the scheme name may: "abc.my.idp" is
  // state "abc" and name "my.idp".
  const size_t dot = cookie->value.find('.');
  if (dot == std::string::npos) return std::nullopt;
  if (!common::oidc::ConstantTimeEquals(std::string_view(cookie->value).substr(0, dot), state)) return std::nullopt;
  auto name = common::http::QueryUnescape(std::string_view(cookie->value).substr(dot + 1));
  if (!name) return std::nullopt;
  return std::move(*name);
}

void Callback(const Runtime* rt, Request& req, Response& resp) {
  // Done first so that every return below carries the cleared cookies. It writes to the response
  // only; the request's cookies can still be read afterwards.
  ClearSignInCookies(resp);
  const common::http::Values query = req.Query();
  const std::string state = query.Get("state");
  if (state.empty()) return SendTitle(resp, 500, "No state provided");
  std::optional<std::string> name = StateScheme(req, state);
  if (!name) return SendTitle(resp, 500, "No state provided");
  const std::string code = query.Get("code");
  if (code.empty()) return SendTitle(resp, 500, "No authorization code provided");
  auto pkce = req.GetCookie("OIDC_PKCE");
  // A scheme without PKCE sets no such cookie, and the exchange then gets an empty verifier.
  const std::string verifier = pkce ? pkce->value : "";

  if (rt->oidc == nullptr) return SendError(resp, 401, common::Error::New("no OpenID Connect client"));
  auto user = rt->oidc->ExchangeAndVerify(req.context, *name, code, verifier);
  if (!user) return SendError(resp, 401, user.error());

  auto cookie = CreateSession(req.context, *rt->repository, user->username, "OIDC");
  if (!cookie) return internal::SendTitled(resp, 500, "Error creating session", cookie.error().text());
  // CreateSession yields just the cookie, while the token row needs the session's id. From here on
  // a session exists, so the failures below drop it before they answer.
  auto session = GetSession(req.context, *rt->repository, *cookie);
  if (!session) {
    internal::DropSession(req.context, *rt->repository, *cookie);
    return internal::SendTitled(resp, 500, "Error get session", session.error().text());
  }
  const common::auth::OidcConfig* scheme = SchemeOf(*rt, *name);
  common::oidc::Session row{.user_info = *user,
                            .provider = *name,
                            .introspection_interval =
                                common::oidc::IntervalText(scheme != nullptr ? scheme->introspection_interval : 0)};
  if (auto st = CreateOidcSession(req.context, *rt, session->id, row); !st) {
    internal::DropSession(req.context, *rt->repository, *cookie);
    return internal::SendTitled(resp, 500, "Error creating oidc session", st.error().text());
  }
  // Groups are stored joined, g1 and G2 as "g1,G2". A failure here is ignored and the sign-in
  // still succeeds.
  if (user->groups) {
    (void)AddSessionValues(req.context, *rt->repository, *cookie, {{"APP_USER_GROUPS", internal::Join(*user->groups)}});
  }
  // Set after the last step that can fail the sign-in, so an error answer carries no session
  // cookie.
  internal::SetSessionCookie(resp, *cookie, "/ds");
  SendResponse(ServiceResponse{.code = 200, .data = common::json::Encodable(*cookie), .errors = {}}, resp);
}

// The standard log, whatever the request's settings.
void Log(const std::string& line) { common::log::Print(line); }

// Whether a task may go on: a session id and a configured provider.
const common::auth::OidcConfig* TaskScheme(const Runtime& rt, std::optional<int64_t> session_id,
                                           std::string_view provider) {
  // A background task has no response to answer with, so the reason goes to the log and null tells
  // the caller to stop.
  if (!session_id) {
    Log("invalid session id");
    return nullptr;
  }
  const common::auth::OidcConfig* scheme = SchemeOf(rt, provider);
  if (scheme == nullptr) Log(fmt::format("error token upkeep: OIDC configuration with name = '{}' not found", provider));
  return scheme;
}

}  // namespace

common::Status InitOidc(Runtime& runtime, common::oidc::Options options) {
  const std::size_t schemes = runtime.auth != nullptr ? runtime.auth->schemes.tables.oidc.size() : 0;
  // Comes before the assignments, so an error leaves the runtime as it was. Without a cipher
  // token_cipher stays null.
  ASSIGN_OR_RETURN(std::optional<common::oidc::TokenCipher> cipher, common::oidc::TokenCipher::ForSchemes(schemes));
  if (cipher) runtime.token_cipher = std::make_shared<const common::oidc::TokenCipher>(std::move(*cipher));
  runtime.oidc = std::make_shared<common::oidc::RelyingParty>(std::move(options));
  runtime.upkeep = std::make_shared<common::oidc::TokenUpkeep>();
  return common::Ok();
}

void AddOidcHandlers(const Runtime* runtime, Handlers& handlers) {
  handlers["oidcCallbackHandler"] = [runtime](Request& req, Response& resp) { Callback(runtime, req, resp); };
}

common::Status CreateOidcSession(const common::Context& ctx, const Runtime& runtime,
                                 std::optional<int64_t> session_id, const common::oidc::Session& s) {
  if (!session_id) return common::Err("invalid session id");
  // The cipher may be null here; writing the row then fails with "no token key".
  return common::oidc::CreateOidcSession(ctx, *session_id, s, runtime.token_cipher.get(), *runtime.repository);
}

void UpdateToken(const Runtime& runtime, common::pg::Pool& pool, std::optional<int64_t> session_id,
                 std::string_view provider, std::string_view refresh_token) {
  // A non-null scheme implies that session_id has a value and runtime.auth is set, which the call
  // below relies on.
  if (TaskScheme(runtime, session_id, provider) == nullptr || runtime.oidc == nullptr) return;
  common::oidc::UpdateToken(pool, *runtime.oidc, &runtime.auth->schemes.tables, runtime.token_cipher.get(),
                            *session_id, provider, refresh_token, Log);
}

void IntrospectToken(const Runtime& runtime, common::pg::Pool& pool, std::optional<int64_t> session_id,
                     std::string_view provider, std::string_view access_token) {
  if (TaskScheme(runtime, session_id, provider) == nullptr || runtime.oidc == nullptr) return;
  // Takes no cipher, unlike the refresh: an introspection brings no new tokens to seal.
  common::oidc::IntrospectToken(pool, *runtime.oidc, &runtime.auth->schemes.tables, *session_id, provider,
                                access_token, Log);
}

}  // namespace dorv::services
