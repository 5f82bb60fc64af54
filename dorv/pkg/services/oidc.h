// OpenID Connect sign-in to the builder: the callback that ends a sign-in,
// the token rows of the builder's sessions (app.t_oidc_sessions, tokens
// sealed by the runtime's token cipher) and their upkeep in the background.
//
//   GET /ds/auth/openid_connect/callback   open   oidcCallbackHandler
//
// The callback takes its state only from the cookie OIDC_STATE that the
// sign-in's start set ("<state>.<escaped scheme name>"), compares it with
// the query's `state` in constant time and clears OIDC_STATE and OIDC_PKCE
// on every outcome, so a state serves one callback. A failure after the
// session was created deletes that session before the answer.
//
// Upkeep: the session check starts UpdateToken or IntrospectToken through
// the runtime's common::oidc::TokenUpkeep and does not wait. A task runs at
// most 30 seconds in a transaction of its own under the session's advisory
// lock (common/oidc/tokens.h); the upkeep also keeps a second task of the
// same session from starting in this process, and joins the running tasks
// when it is destroyed, so no task outlives the runtime. Task failures are
// lines of the standard log.
//
// Thread-safety: the handlers and tasks share the read-only runtime.
//
//   RETURN_IF_ERROR(InitOidc(runtime));          // at start-up
//   runtime.upkeep->Start(id, [=] { UpdateToken(...); });
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/oidc/oidc.h"
#include "dorv/pkg/services/mux.h"

namespace common::pg {
class Pool;
}

namespace dorv::services {

// Fills the runtime's relying party, token cipher (MURO_TOKEN_KEY or
// MURO_TOKEN_KEY_FILE) and upkeep. An enabled "oidc" scheme without a key
// is an error, as is a key that does not read.
common::Status InitOidc(Runtime& runtime, common::oidc::Options options = {});

// Adds oidcCallbackHandler over `runtime`, which outlives it.
void AddOidcHandlers(const Runtime* runtime, Handlers& handlers);

// Inserts the token row of session `session_id` on the repository pool.
common::Status CreateOidcSession(const common::Context& ctx, const Runtime& runtime,
                                 std::optional<int64_t> session_id, const common::oidc::Session& s);

// The background tasks: a refresh of the tokens, an introspection of the
// access token. A provider that is not an "oidc" scheme of the runtime (the
// configuration changed while the session lived) logs a line and changes
// nothing; a null session id logs "invalid session id".
void UpdateToken(const Runtime& runtime, common::pg::Pool& pool, std::optional<int64_t> session_id,
                 std::string_view provider, std::string_view refresh_token);
void IntrospectToken(const Runtime& runtime, common::pg::Pool& pool, std::optional<int64_t> session_id,
                     std::string_view provider, std::string_view access_token);

}  // namespace dorv::services
