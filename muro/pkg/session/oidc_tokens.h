// The token row of a session signed in through OpenID Connect
// (app.t_oidc_sessions): what the session check reads of it on every page
// request, and what the logout needs to end the session at the provider.
// The tokens come opened with the runtime's token cipher; a row whose tokens
// do not open (no key, another key, a changed value) is an error.
//
// Thread-safety: plain functions; the executor belongs to the caller.
//
//   ASSIGN_OR_RETURN(std::optional<session::TokenStatus> t, session::CheckTokenStatus(rq, id, pool));
//   if (t && !t->is_active) return session::NotAuthorized();
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/base/error.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}

namespace muro::session {

// The state of a session's tokens and the upkeep they are due for.
struct TokenStatus {
  bool is_active = false;
  std::string access_token;
  std::string refresh_token;
  std::string provider;
  // "refresh" (the access token expires within 20 seconds), "introspection"
  // (the introspection interval has passed) or "no_action".
  std::string action;
};

// The token state of session `session_id`; nullopt when the session has no
// token row. Runs on `xdb` (the pool: the answer must not wait for the
// request's transaction).
common::Result<std::optional<TokenStatus>> CheckTokenStatus(const RequestScope& rq, int64_t session_id,
                                                            common::pg::Executor& xdb);

// What the provider's part of a logout needs of the token row.
struct OidcLogout {
  std::string provider;
  std::string refresh_token;
};

// The token row of session `session_id`, read before the session (and the
// row with it) is deleted; nullopt when there is none.
common::Result<std::optional<OidcLogout>> ReadOidcLogout(const RequestScope& rq, int64_t session_id,
                                                         common::pg::Executor& tx);

}  // namespace muro::session
