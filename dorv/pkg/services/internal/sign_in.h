// What the sign-in handlers share: the session cookie, the titled error with
// a detail, dropping a session that a failed sign-in created, and the
// branches of the login route for directories, Kerberos and OpenID Connect.
//
// A branch either answers by itself (a failure, the Kerberos challenge, the
// OpenID Connect start) and returns nullopt, or returns the cookie value of
// the new session, which the login route sends.
//
// Thread-safety: plain functions on the request's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/context.h"
#include "common/http/message.h"
#include "common/krb/negotiate.h"
#include "common/oidc/oidc.h"
#include "dorv/pkg/user/user.h"

namespace common::pg {
class Executor;
}

namespace dorv {
struct Runtime;
}

namespace dorv::services::internal {

// Whether cookies carry Secure: DORV_COOKIE_SECURE reads true
// (common/config/setting.h).
inline constexpr const char* kCookieSecureVar = "DORV_COOKIE_SECURE";
bool SecureCookies();

// The cookie "session" of a new session: 1095 days, HttpOnly, SameSite=Lax,
// Path `path` when not empty.
void SetSessionCookie(common::http::Response& resp, const std::string& value, const std::string& path = "");

// One error with `title` and `detail`.
void SendTitled(common::http::Response& resp, int status, std::string title, std::string detail);

// Deletes the builder session of `cookie`; a failure is logged.
void DropSession(const common::Context& ctx, common::pg::Executor& db, std::string_view cookie);

std::string Join(const std::vector<std::string>& parts);

// The branches of POST /ds/login; `type` is the lower-cased type.
std::optional<std::string> LdapSignIn(const Runtime* rt, const user::LoginRequest& body, const std::string& type,
                                      common::http::Request& req, common::http::Response& resp);
std::optional<std::string> KerberosSignIn(const Runtime* rt, const user::LoginRequest& body,
                                          const std::string& type, common::http::Request& req,
                                          common::http::Response& resp);
// Whether the principal `who` is of a realm of the service's keytab (the
// user name drops the realm, so alice@OTHER must not pass for alice).
common::Status CheckRealm(const common::krb::AuthResult& who, std::string_view keytab_base64);
void OidcStart(const Runtime* rt, const user::LoginRequest& body, common::http::Request& req,
               common::http::Response& resp);

// The provider's part of the logout of an OpenID Connect session whose
// token row is `row`: ends its refresh token at the row's provider. Nothing
// to do without a provider or a refresh token.
common::Status ProviderLogout(const common::Context& ctx, const Runtime& rt, const common::oidc::Session& row);

}  // namespace dorv::services::internal
