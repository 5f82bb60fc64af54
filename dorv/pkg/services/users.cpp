/*
 * Answers the HTTP requests for signing in and out, reading and changing builder users, and
 * reporting the version and the sign-in schemes, and makes the first administrator at startup.
 * AddUserHandlers binds each handler to the runtime under a name; a handler then reads the
 * request, calls the user functions or the repository, and writes one answer. Sign-in ends in a
 * session cookie, which sign-out looks up again to find the session to delete. Handlers that need
 * to know the caller take the id from the request's values, so it must be put there before they
 * run.
 */
#include "dorv/pkg/services/users.h"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/http/cookie.h"
#include "common/http/message.h"
#include "common/log/log.h"
#include "common/oidc/tokens.h"
#include "common/pg/pool.h"
#include "common/pg/result.h"
#include "common/service/request.h"
#include "common/strings/strings.h"
#include "dorv/init/auth/auth.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/handler.h"
#include "dorv/pkg/services/internal/answer.h"
#include "dorv/pkg/services/internal/sign_in.h"
#include "dorv/pkg/services/oidc.h"
#include "dorv/pkg/services/session.h"
#include "dorv/pkg/services/statements.h"
#include "dorv/pkg/user/user.h"

namespace dorv::services {
namespace {

using internal::SecureCookies;
using internal::SendData;
using internal::SendOk;
using internal::SetSessionCookie;

using common::http::Request;
using common::http::Response;

struct VersionResponse {
  std::string version;
  std::string name;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("version", &VersionResponse::version),
      common::json::Field("name", &VersionResponse::name),
  };
};

// One text serves both an unknown type and a closed scheme, so the client cannot tell them apart.
// Name "corp" with type "saml" gives "auth configuration with name = 'corp' and type = 'saml' not
// found or not available".
std::string SchemeNotFound(const user::LoginRequest& r) {
  return fmt::format(
      "Error authenticating: auth configuration with name = '{}' and type = '{}' not found or not available\n",
      r.auth_name, r.auth_type);
}

// Changes the record in place and returns its address, so call it before the record is moved into
// the answer.
const user::UserInfo* NoPassword(user::UserInfo& u) {
  u.password.reset();
  u.need_change = false;
  return &u;
}

void Login(const Runtime* rt, Request& req, Response& resp) {
  user::LoginRequest body;
  if (auto st = common::service::ParseRequest(req, body); !st) return SendError(resp, 400, st.error());
  // The branches compare the lower-cased type, so "LDAP" and "ldap" sign in alike, while the error
  // text quotes the type as it was sent.
  const std::string type = common::strings::AsciiLower(body.auth_type);
  // Null when the runtime has no auth configuration. The custom branch then skips its scheme check
  // and goes straight to the user list.
  const auth::Schemes* schemes = rt->auth ? &rt->auth->schemes : nullptr;
  if (type == "custom") {
    // Without an enabled custom entry the builder's own user list is
    // closed; with one, a disabled entry stays closed on its own.
    if (schemes != nullptr && (!schemes->custom_open || schemes->disabled_custom.contains(body.auth_name))) {
      return SendTitle(resp, 400, SchemeNotFound(body));
    }
    auto cookie = user::Login(req.context, *rt->repository, body);
    if (!cookie) return SendError(resp, 400, cookie.error());
    SetSessionCookie(resp, *cookie);
    return SendData(resp, *cookie);
  }
  // The LDAP and Kerberos helpers return a cookie value on success. On failure they write the
  // answer themselves and return nothing, so nothing more may be sent here.
  std::optional<std::string> cookie;
  if (type == "ldap" || type == "microsoft_ldap") {
    cookie = internal::LdapSignIn(rt, body, type, req, resp);
  } else if (type == "kerberos_sso" || type == "microsoft_kerberos_sso") {
    cookie = internal::KerberosSignIn(rt, body, type, req, resp);
  } else if (type == "oidc") {
    // This branch only starts the exchange and leaves the whole answer to OidcStart; no session
    // cookie is set by this function.
    return internal::OidcStart(rt, body, req, resp);
  } else {
    return SendTitle(resp, 400, SchemeNotFound(body));
  }
  if (!cookie) return;  // the branch has answered
  SetSessionCookie(resp, *cookie);
  SendData(resp, *cookie);
}

void Logout(const Runtime* rt, Request& req, Response& resp) {
  auto cookie = req.GetCookie("session");
  if (!cookie) return SendTitle(resp, 401, "Not authorized");
  auto session = GetSession(req.context, *rt->repository, cookie->value);
  if (!session) return SendError(resp, 500, session.error());
  // Stays empty for sessions of other types, which skips the provider's part below.
  std::optional<common::oidc::Session> tokens;
  if (session->auth_type == "OIDC") {
    // The tokens must be in memory before the session is deleted, because ProviderLogout needs
    // them afterwards. If the read fails, the 500 leaves session and cookie as they were.
    auto row = common::oidc::ReadTokenRow(req.context, session->id, rt->token_cipher.get(), *rt->repository);
    if (!row) return SendError(resp, 500, row.error());
    tokens = std::move(*row);
  }
  // Once the token row is read the local session ends, whatever the
  // provider answers afterwards.
  common::pg::Param id;
  if (session->id) id = std::to_string(*session->id);
  if (auto st = rt->repository->Exec(req.context, kDeleteSession, {id}); !st) return SendError(resp, 400, st.error());
  // A negative max_age expires the browser's cookie. It is set before the provider is called,
  // since the local session is already gone by then.
  resp.SetCookie(common::http::Cookie{.name = "session",
                                      .max_age = -1,
                                      .http_only = true,
                                      .secure = SecureCookies(),
                                      .same_site = common::http::SameSite::kLax});
  if (tokens) {
    if (auto st = internal::ProviderLogout(req.context, *rt, *tokens); !st) return SendError(resp, 500, st.error());
  }
  SendData(resp, std::string("Logged out"));
}

void CurrentUser(const Runtime* rt, Request& req, Response& resp) {
  // A missing id answers 500 rather than 401: it means that the request got here without its
  // caller being recorded.
  const int64_t* id = req.GetValue<int64_t>(kUserIdKey);
  if (id == nullptr) return SendTitle(resp, 500, "Coldn't identify user");
  auto info = user::GetInfo(req.context, *rt->repository, *id);
  if (!info) return SendError(resp, 500, info.error());
  NoPassword(*info);
  SendData(resp, std::move(*info));
}

void Version(const Runtime* rt, Request& req, Response& resp) {
  VersionResponse v;
  auto release = rt->repository->QueryRow(req.context, kSelectRelease);
  if (!release) return SendError(resp, 400, release.error());
  // A NULL version is sent as an empty string; a release table without a row goes the error way
  // above.
  v.version = release->Get(0).value_or("");
  auto name = rt->repository->QueryRow(req.context, kSelectBuilderName);
  if (name) {
    // The default name stands in only for an absent settings row. A row whose value is NULL gives
    // an empty name, and any other query error answers 400.
    v.name = name->Get(0).value_or("");
  } else if (name.error().Is(common::pg::NoRows())) {
    v.name = "dOrvBuilder";
  } else {
    return SendError(resp, 400, name.error());
  }
  SendData(resp, std::move(v));
}

// Without an auth configuration the list is empty, not an error.
void Auths(const Runtime* rt, Request&, Response& resp) {
  SendData(resp, rt->auth ? rt->auth->schemes.for_ui : std::vector<auth::SchemeForUI>{});
}

void GetUsers(const Runtime* rt, Request& req, Response& resp) {
  auto users = user::GetList(req.context, *rt->repository);
  if (!users) return SendError(resp, 500, users.error());
  SendData(resp, std::move(*users));
}

void GetUserInfo(const Runtime* rt, Request& req, Response& resp) {
  auto info = user::GetInfo(req.context, *rt->repository, VarNumber(req, "id"));
  if (!info) return SendError(resp, 500, info.error());
  NoPassword(*info);
  SendData(resp, std::move(*info));
}

void CreateUser(const Runtime* rt, Request& req, Response& resp) {
  user::UserInfo body;
  // ReadRequest gets the response so that it can answer a bad body itself; on false the handler
  // just stops.
  if (!ReadRequest(req, resp, body)) return;
  if (auto st = user::Create(req.context, *rt->repository, body); !st) return SendError(resp, 500, st.error());
  SendOk(resp);
}

void UpdateUser(const Runtime* rt, Request& req, Response& resp) {
  user::UserInfo body;
  if (!ReadRequest(req, resp, body)) return;
  // The path decides which user is changed, whatever id the body left in the record: a PUT to
  // /ds/users/7 updates user 7.
  body.id = VarNumber(req, "id");
  if (auto st = user::Update(req.context, *rt->repository, body); !st) return SendError(resp, 500, st.error());
  SendOk(resp);
}

// Lets callers change their own record, and administrators any record. Caller 7 patching user 7
// passes at once; caller 7 patching user 9 has their own role read from the repository first and
// gets 403 unless it is kAdmin.
void PatchUser(const Runtime* rt, Request& req, Response& resp) {
  user::UserInfo body;
  if (!ReadRequest(req, resp, body)) return;
  body.id = VarNumber(req, "id");
  const int64_t* caller = req.GetValue<int64_t>(kUserIdKey);
  // The null test must come first, as the comparison dereferences the pointer. body.id has to hold
  // the path's id by now.
  if (caller == nullptr || *caller != body.id) {
    if (caller == nullptr) return SendTitle(resp, 500, "Coldn't identify user");
    auto info = user::GetInfo(req.context, *rt->repository, *caller);
    if (!info) return SendError(resp, 500, info.error());
    if (info->role != auth::kAdmin) return SendTitle(resp, 403, "Forbidden");
  }
  if (auto st = user::Patch(req.context, *rt->repository, body); !st) return SendError(resp, 500, st.error());
  SendOk(resp);
}

void DeleteUser(const Runtime* rt, Request& req, Response& resp) {
  if (auto st = user::Delete(req.context, *rt->repository, VarNumber(req, "id")); !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

}  // namespace

// The keys are the names by which the routes find their handlers, so renaming one here means
// renaming it there too.
void AddUserHandlers(const Runtime* runtime, Handlers& handlers) {
  handlers["loginHandler"] = internal::Bind(runtime, Login);
  handlers["logoutHandler"] = internal::Bind(runtime, Logout);
  handlers["currentUserHandler"] = internal::Bind(runtime, CurrentUser);
  handlers["versionHandler"] = internal::Bind(runtime, Version);
  handlers["authsHandler"] = internal::Bind(runtime, Auths);
  handlers["getUsersHandler"] = internal::Bind(runtime, GetUsers);
  handlers["getUserInfoHandler"] = internal::Bind(runtime, GetUserInfo);
  handlers["createUserHandler"] = internal::Bind(runtime, CreateUser);
  handlers["updateUserHandler"] = internal::Bind(runtime, UpdateUser);
  handlers["patchUserHandler"] = internal::Bind(runtime, PatchUser);
  handlers["deleteUserHandler"] = internal::Bind(runtime, DeleteUser);
  AddOidcHandlers(runtime, handlers);
}

common::Status BootstrapAdmin(const Runtime& runtime) {
  // This runs outside a request, so there is no request context to use.
  const common::Context ctx = common::Context::Background();
  const char* password = std::getenv("DORV_ADMIN_PASSWORD");
  // An empty password counts as unset, so it cannot create an administrator.
  if (password == nullptr || *password == '\0') {
    // Without a user every sign-in is refused, and nothing else would tell
    // the operator why.
    ASSIGN_OR_RETURN(bool any, user::AnyUser(ctx, *runtime.repository));
    if (!any) {
      common::log::Print(
          "No builder user yet: start dorv once with DORV_ADMIN_PASSWORD set (and DORV_ADMIN_USER, default ADMIN) "
          "to make the first, an administrator");
    }
    return common::Ok();
  }
  const char* name = std::getenv("DORV_ADMIN_USER");
  std::string admin = name != nullptr && *name != '\0' ? name : "ADMIN";
  ASSIGN_OR_RETURN(bool created, user::Bootstrap(ctx, *runtime.repository, admin, password));
  // Later starts with the variable still set create nobody and log nothing.
  if (created) common::log::Printf("Created the first builder user {} as ADMIN", admin);
  return common::Ok();
}

}  // namespace dorv::services
