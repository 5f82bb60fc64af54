// The login route's branches for LDAP and Active Directory, Kerberos single
// sign-on and the start of an OpenID Connect sign-in; the provider's part of
// a logout. The clients are the runtime's (common/ldap, common/krb,
// common/oidc).

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "common/auth/schemes.h"
#include "common/config/setting.h"
#include "common/http/cookie.h"
#include "common/http/url.h"
#include "common/krb/keytab.h"
#include "common/krb/negotiate.h"
#include "common/ldap/ldap.h"
#include "common/log/log.h"
#include "common/oidc/oidc.h"
#include "common/pg/pool.h"
#include "common/spnego/spnego.h"
#include "dorv/init/auth/auth.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/envelope.h"
#include "dorv/pkg/services/internal/sign_in.h"
#include "dorv/pkg/services/session.h"
#include "dorv/pkg/services/statements.h"

namespace dorv::services::internal {
namespace {

using common::http::Request;
using common::http::Response;

// 1095 days, that is 94,608,000 seconds. SetSessionCookie adds it to the clock on each call, so
// the browser's expiry counts from the answer that sets the cookie.
constexpr std::chrono::seconds kSessionCookieLife{1095LL * 24 * 60 * 60};

// Repeats the name and type as the client sent them, so the type keeps its spelling. The Kerberos
// and OpenID Connect starts share this text; LdapSignIn has wording of its own that leaves the
// type out.
std::string SchemeNotFound(const user::LoginRequest& r) {
  return fmt::format("Error authenticating: auth configuration with name = '{}' and type = '{}' not found or not available\n",
                     r.auth_name, r.auth_type);
}

// Returns a borrowed pointer: the table keeps ownership, so the result must not outlive it. A name
// the table lacks gives null, which callers turn into a 400.
template <class T>
const T* Find(const common::auth::SchemeTable<T>& table, const std::string& name) {
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second.get();
}

// The session of a sign-in, or the 500 answer.
std::optional<std::string> NewSession(const Runtime* rt, const common::Context& ctx, std::string_view user_name,
                                      std::string_view auth_type, Response& resp) {
  auto cookie = CreateSession(ctx, *rt->repository, user_name, auth_type);
  if (!cookie) {
    // From here on nullopt means that the answer is already written. Callers just return and must
    // not write a second one. A login without a builder user, for instance, ends here with the
    // detail "user have not access".
    SendTitled(resp, 500, "Error creating session", cookie.error().text());
    return std::nullopt;
  }
  return std::move(*cookie);
}

// Stores the groups of a new session; a failed store is not reported.
void StoreGroups(const Runtime* rt, const common::Context& ctx, const std::string& cookie,
                 const std::vector<std::string>& groups) {
  (void)AddSessionValues(ctx, *rt->repository, cookie, {{"APP_USER_GROUPS", Join(groups)}});
}

// A failure after the session was made: the session goes, then the answer.
std::optional<std::string> FailAfterSession(const Runtime* rt, const common::Context& ctx, const std::string& cookie,
                                            Response& resp, std::string title) {
  // DropSession logs its own failure and returns nothing, so the client gets the 400 even when the
  // row could not be deleted.
  DropSession(ctx, *rt->repository, cookie);
  SendTitle(resp, 400, std::move(title));
  return std::nullopt;
}

// The realms of the services in a keytab (standard base64).
common::Result<std::set<std::string>> KeytabRealms(std::string_view keytab_base64) {
  ASSIGN_OR_RETURN(std::string bytes, common::spnego::Base64Decode(keytab_base64));
  ASSIGN_OR_RETURN(common::krb::Keytab kt, common::krb::ParseKeytab(bytes));
  std::set<std::string> realms;
  // A keytab can list one realm many times, for several services or key versions; the set folds
  // these into one. A keytab without entries yields an empty set, and CheckRealm then refuses
  // every principal.
  for (const common::krb::KeytabEntry& e : kt.entries()) realms.insert(e.realm);
  return realms;
}

}  // namespace

// Read on each call and shared by the session cookie and the two OpenID Connect cookies, so that
// they agree on the Secure flag. A setting that yields no value counts as false.
bool SecureCookies() {
  // The start refuses a value that reads neither way (cmd/main.cpp).
  return common::config::BoolSetting(kCookieSecureVar).value_or(false);
}

// HttpOnly keeps the value away from page scripts. SameSite=Lax still lets the browser send it
// when a link from another site opens the builder, but not with a cross-site POST.
void SetSessionCookie(Response& resp, const std::string& value, const std::string& path) {
  resp.SetCookie(common::http::Cookie{.name = "session",
                                      .value = value,
                                      .path = path,
                                      .expires = std::chrono::system_clock::now() + kSessionCookieLife,
                                      .http_only = true,
                                      .secure = SecureCookies(),
                                      .same_site = common::http::SameSite::kLax});
}

// Builds an envelope with exactly one error, such as {"code":500,"errors":[{"title":"Error
// creating session","detail":"user have not access"}]}.
void SendTitled(Response& resp, int status, std::string title, std::string detail) {
  ServiceResponse r;
  r.code = status;
  ServiceError e;
  e.title = std::move(title);
  e.detail = std::move(detail);
  r.errors.push_back(std::move(e));
  SendResponse(r, resp);
}

// The delete statement takes the row's id, so the cookie is first resolved through GetSession. A
// session without an id leaves nothing to delete and is no error. Failures of either step end up
// in one log line, because the caller is already answering with the error that matters to the
// user.
void DropSession(const common::Context& ctx, common::pg::Executor& db, std::string_view cookie) {
  auto session = GetSession(ctx, db, cookie);
  common::Status st = session ? common::Ok() : common::Err(session.error());
  if (session && session->id) {
    auto done = db.Exec(ctx, kDeleteSession, {std::to_string(*session->id)});
    if (!done) st = common::Err(done.error());
  }
  if (!st) common::log::Printf("error delete session of a failed sign-in: {}", st.error().text());
}

// Keeps the order of the parts and puts commas between them only: {"admins", "devs"} gives
// "admins,devs", one part gives itself, and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ',';
    out += parts[i];
  }
  return out;
}

std::optional<std::string> LdapSignIn(const Runtime* rt, const user::LoginRequest& body, const std::string& type,
                                      Request& req, Response& resp) {
  const common::auth::LdapConfig* scheme = nullptr;
  if (rt->auth != nullptr) {
    const auth::Schemes& s = rt->auth->schemes;
    // One flag chooses both the disabled set and the table. They must stay paired, since the same
    // name may stand in both LDAP tables.
    const bool ms = type == "microsoft_ldap";
    const auto& disabled = ms ? s.disabled_microsoft_ldap : s.disabled_ldap;
    // A disabled scheme is refused like one that is not configured.
    if (!disabled.contains(body.auth_name)) scheme = Find(ms ? s.tables.microsoft_ldap : s.tables.ldap, body.auth_name);
  }
  // Three cases meet here with one answer: no auth configuration at all, a disabled name and an
  // unknown name.
  if (scheme == nullptr) {
    SendTitle(resp, 400,
              fmt::format("Error authenticating: ldap configuration with name = '{}' not found or not available\n",
                          body.auth_name));
    return std::nullopt;
  }
  auto client = common::ldap::NewClient(scheme);
  if (!client) {
    SendTitle(resp, 400, fmt::format("Error create LDAP client {}\n", client.error().text()));
    return std::nullopt;
  }
  // The client escapes the name in the filter and closes its connection
  // when it goes.
  auto dn = (*client)->Authenticate(body.login, body.password);
  if (!dn) {
    SendTitle(resp, 400, fmt::format("Error authenticating user {}: {}\n", body.login, dn.error().text()));
    return std::nullopt;
  }
  // The client can also come back without an error but with an empty DN. That is a refusal too,
  // and it has to be caught before a session is made.
  if (dn->empty()) {
    SendTitle(resp, 400, fmt::format("Authenticating failed for user {}", body.login));
    return std::nullopt;
  }
  // The session comes before the group lookup because the groups are stored under its cookie. Any
  // failure after this point must therefore go through FailAfterSession, or a usable session would
  // remain behind a refused sign-in.
  std::optional<std::string> cookie = NewSession(rt, req.context, body.login, body.auth_type, resp);
  if (!cookie) return std::nullopt;
  if (scheme->request_user_groups) {
    auto groups = (*client)->GetGroupsOfUser(*dn);
    if (!groups) {
      return FailAfterSession(rt, req.context, *cookie, resp,
                              fmt::format("error get user groups for  {}: {}", body.login, groups.error().text()));
    }
    StoreGroups(rt, req.context, *cookie, *groups);
  }
  return cookie;
}

common::Status CheckRealm(const common::krb::AuthResult& who, std::string_view keytab_base64) {
  ASSIGN_OR_RETURN(std::set<std::string> realms, KeytabRealms(keytab_base64));
  if (!realms.contains(who.domain)) {
    return common::Errf("the principal {}@{} is not of the service's realm", who.username, who.domain);
  }
  return common::Ok();
}

// The user name comes from the ticket, not from the body. Steps run in a fixed order: ticket,
// realm, session, then groups if the scheme wants them. The return value has the same meaning as
// in LdapSignIn.
std::optional<std::string> KerberosSignIn(const Runtime* rt, const user::LoginRequest& body, const std::string& type,
                                          Request& req, Response& resp) {
  const bool ms = type == "microsoft_kerberos_sso";
  const common::auth::KerberosConfig* scheme = nullptr;
  if (rt->auth != nullptr) {
    const auto& tables = rt->auth->schemes.tables;
    scheme = Find(ms ? tables.microsoft_kerberos_sso : tables.kerberos_sso, body.auth_name);
  }
  if (scheme == nullptr) {
    SendTitle(resp, 400, SchemeNotFound(body));
    return std::nullopt;
  }
  auto who = common::krb::SpnegoKrb5Auth(req, resp, scheme->keytab, common::krb::OtherRealm::kNamed);
  if (!who) {
    // A missing header is the normal first round, not a failed sign-in. The 401 with "Negotiate"
    // makes a browser repeat the request with a ticket. A header that was sent but refused gets a
    // 400 envelope instead, so the browser is not challenged again.
    if (who.error().Is(common::spnego::ErrNoNegotiateHeader())) {
      resp.headers.Set("WWW-Authenticate", "Negotiate");
      common::http::WriteError(resp, 401, who.error().text());
      return std::nullopt;
    }
    SendTitle(resp, 400, fmt::format("Error authenticating user by spnego {}\n", who.error().text()));
    return std::nullopt;
  }
  if (auto st = CheckRealm(*who, scheme->keytab); !st) {
    SendTitle(resp, 400, fmt::format("Error authenticating user by spnego {}\n", st.error().text()));
    return std::nullopt;
  }
  std::optional<std::string> cookie = NewSession(rt, req.context, who->username, body.auth_type, resp);
  if (!cookie) return std::nullopt;
  if (!scheme->request_user_groups) return cookie;
  // The directory settings are needed only when groups are asked for, so their absence shows up
  // here, after the session exists, and has to undo it.
  if (!scheme->ldap_config) {
    return FailAfterSession(
        rt, req.context, *cookie, resp,
        fmt::format("Error get user groups: ldap configuration not provided for scheme {}\n", body.auth_name));
  }
  // A copy, because the scheme belongs to the shared configuration and the default filters below
  // are meant for this request alone. It is declared before the client that gets its address, so
  // it also outlives that client.
  common::auth::LdapConfig options = *scheme->ldap_config;
  if (options.user_filter.empty()) {
    options.user_filter = ms ? common::auth::kMicrosoftLdapUserFilter : common::auth::kLdapUserFilter;
  }
  if (options.group_filter.empty()) options.group_filter = common::auth::kLdapGroupFilter;
  auto client = common::ldap::NewClient(&options);
  if (!client) {
    return FailAfterSession(rt, req.context, *cookie, resp,
                            fmt::format("Error create LDAP client {}\n", client.error().text()));
  }
  // There is no password to bind with: the ticket has already proved who the user is, and the
  // directory is asked only for the entry's DN.
  auto dn = (*client)->FindUser(who->username);
  if (!dn) {
    return FailAfterSession(rt, req.context, *cookie, resp,
                            fmt::format("error find user '{}': {}", who->username, dn.error().text()));
  }
  auto groups = (*client)->GetGroupsOfUser(*dn);
  if (!groups) {
    return FailAfterSession(rt, req.context, *cookie, resp,
                            fmt::format("error get user groups for  {}: {}", who->username, groups.error().text()));
  }
  StoreGroups(rt, req.context, *cookie, *groups);
  return cookie;
}

// Makes no session. It answers with the provider's URL and leaves two short cookies for the
// request that comes back from the provider. Every early return goes out before a cookie is set.
void OidcStart(const Runtime* rt, const user::LoginRequest& body, Request& req, Response& resp) {
  const common::auth::OidcConfig* scheme = rt->auth != nullptr ? Find(rt->auth->schemes.tables.oidc, body.auth_name)
                                                                : nullptr;
  if (scheme == nullptr) return SendTitle(resp, 400, SchemeNotFound(body));
  auto fail = [&resp](const common::Error& e) {
    SendTitle(resp, 400, fmt::format("Error authenticating user by open id connect provider {}\n", e.text()));
  };
  if (rt->oidc == nullptr) return fail(common::Error::New("no OpenID Connect client"));
  // The same fresh value goes to the provider and into the OIDC_STATE cookie, so the returning
  // request can be matched to the browser that began the sign-in.
  auto state = common::oidc::GenerateCode();
  if (!state) return fail(state.error());
  auto start = rt->oidc->Auth(req.context, *state, *scheme);
  if (!start) return fail(start.error());
  auto cookie = [&resp](std::string name, std::string value, bool remove) {
    resp.SetCookie(common::http::Cookie{.name = std::move(name),
                                        .value = std::move(value),
                                        .max_age = remove ? -1 : 0,
                                        .http_only = true,
                                        .secure = SecureCookies(),
                                        .same_site = common::http::SameSite::kLax});
  };
  // The scheme's name travels behind the state and a dot, so the return can tell which
  // configuration to use. Escaping keeps characters such as spaces and semicolons from breaking
  // the cookie.
  cookie("OIDC_STATE", *state + "." + common::http::QueryEscape(body.auth_name), false);
  // Without PKCE a verifier left by an earlier, abandoned start must not
  // reach this sign-in's exchange.
  cookie("OIDC_PKCE", start->verifier, start->verifier.empty());
  SendResponse(ServiceResponse{.code = 303, .data = common::json::Encodable(start->url), .errors = {}}, resp);
}

// Answers nothing itself; the caller decides what a failure means for the logout. A session
// without a provider or without a refresh token has nothing to end at a provider and counts as
// success.
common::Status ProviderLogout(const common::Context& ctx, const Runtime& rt, const common::oidc::Session& row) {
  if (row.provider.empty() || row.user_info.refresh_token.empty()) return common::Ok();
  const common::auth::OidcConfig* scheme =
      rt.auth != nullptr ? Find(rt.auth->schemes.tables.oidc, row.provider) : nullptr;
  if (scheme == nullptr) {
    return common::Errf("Error authenticating: OIDC configuration with name = '{}' not found\n", row.provider);
  }
  if (rt.oidc == nullptr) return common::Err("no OpenID Connect client");
  return rt.oidc->Logout(ctx, row.provider, row.user_info.refresh_token, scheme);
}

}  // namespace dorv::services::internal
