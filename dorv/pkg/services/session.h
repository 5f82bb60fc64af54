// Builder sessions (app.t_sessions made with the builder's flag) and the
// session check that guards every route of /ds and /ds/git.
//
// The session check, per request: the cookie "session" (none: 401 "Not
// authorized"); app.check_session(cookie, true) (false: 401; a runtime
// cookie is never a builder session); the session row; for an OpenID
// Connect session its token row (inactive: 401), whose refresh or
// introspection, when due, starts in the background (oidc.h); the builder
// user of the session; then kUserIdKey and kUserNameKey go into the request.
//
// Thread-safety: plain functions over a thread-safe pool.
//
//   ASSIGN_OR_RETURN(std::string cookie, CreateSession(ctx, pool, "jsmith", "ldap"));
//   router.Use(SessionMiddleware(runtime));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/http/router.h"

namespace common::pg {
class Executor;
}

namespace dorv {
struct Runtime;
}

namespace dorv::services {

// Request values set by the session check: the user's id (int64_t) and
// the session's user name (std::string).
inline constexpr std::string_view kUserIdKey = "userIdKey";
inline constexpr std::string_view kUserNameKey = "userNameKey";

struct Session {
  std::optional<int64_t> id;
  std::string cookie_value;
  std::optional<std::string> idle_timeout;
  std::optional<std::string> life_timeout;
  std::optional<std::string> user_name;
  std::map<std::string, std::string> items;  // a NULL value reads as ""
  std::string salt;                          // bytea text form
  std::string auth_type;
};

// The builder session of `cookie` with its values; no session is
// common::pg::NoRows().
common::Result<Session> GetSession(const common::Context& ctx, common::pg::Executor& db, std::string_view cookie);

// A new builder session for the upper-cased `user_name`, which must be a
// builder user ("user have not access" otherwise); returns its cookie.
common::Result<std::string> CreateSession(const common::Context& ctx, common::pg::Executor& db,
                                          std::string_view user_name, std::string_view auth_type);

// Stores `values` as values of the session of `cookie`.
common::Status AddSessionValues(const common::Context& ctx, common::pg::Executor& db, std::string_view cookie,
                                const std::map<std::string, std::string>& values);

// The session check over `runtime`'s repository; `runtime` outlives it.
common::http::Middleware SessionMiddleware(const Runtime* runtime);

// The role check: the user record of kUserIdKey, its role against the
// matched route template (403 "unknown role" / "Forbidden"), then the
// user's language under user::UserLang.
common::http::Middleware RoleMiddleware(const Runtime* runtime);

}  // namespace dorv::services
