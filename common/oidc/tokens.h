// The token row of a session signed in through OpenID Connect
// (app.t_oidc_sessions) and its upkeep: the row is made at the login, read
// by every session check and by the logout, its tokens are refreshed before
// the access token expires and introspected at the scheme's interval, and it
// becomes inactive once the provider refuses the refresh token or calls the
// access token inactive. Shared by both servers; each decides what a failed
// read means for its request, and starts the upkeep its session check finds
// due through its TokenUpkeep (upkeep.h).
//
// The upkeep tasks each run in a transaction of their own on the pool,
// within 30 seconds, and first take the transaction-scoped advisory lock of
// the session without waiting: a second task for a session whose lock is
// held ends at once, so one session has at most one task at a time. A task
// leaves the row either as it was or completely updated, and reports each
// failure as one line to its `log` (never with a token).
//
// The tokens are stored sealed by `cipher` (token_cipher.h); without a
// cipher nothing is written and the call fails, and a read of a stored
// token fails too ("no token key: set MURO_TOKEN_KEY"), as does a token that
// does not open with it.
//
// Thread-safety: plain functions; the executors belong to the callers.
//
//   std::thread([=, &pool, &rp] { oidc::UpdateToken(pool, rp, schemes, cipher, id, provider, refresh, log); }).detach();
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/auth/schemes.h"
#include "common/base/context.h"
#include "common/base/error.h"
#include "common/oidc/oidc.h"
#include "common/oidc/token_cipher.h"

namespace common::pg {
class Executor;
class Pool;
}  // namespace common::pg

namespace common::oidc {

// "N seconds": the interval text of a scheme's introspection_interval.
std::string IntervalText(int seconds);

// The clear token of a stored value; NULL and "" give "".
Result<std::string> OpenToken(const TokenCipher* cipher, const std::optional<std::string>& stored);

// The state of the tokens of session `session_id` (NULL without an id) and
// the upkeep they are due for; nullopt without a row. The tokens of an
// inactive row are left sealed and empty: the session is refused anyway.
Result<std::optional<SessionInfo>> CheckTokenStatus(const Context& ctx, std::optional<int64_t> session_id,
                                                    const TokenCipher* cipher, pg::Executor& db);

// The token row of session `session_id` (NULL without an id) with its tokens
// opened, as the logout reads it before the session goes; nullopt without a
// row.
Result<std::optional<Session>> ReadTokenRow(const Context& ctx, std::optional<int64_t> session_id,
                                            const TokenCipher* cipher, pg::Executor& db);

// Inserts the token row of session `session_id`.
Status CreateOidcSession(const Context& ctx, int64_t session_id, const Session& s, const TokenCipher* cipher,
                         pg::Executor& tx);
// Stores refreshed tokens (introspect_at = now); nothing without a token.
Status SetToken(const Context& ctx, int64_t session_id, const std::optional<Token>& token,
                const TokenCipher* cipher, pg::Executor& tx);
// Stores an introspection's expiry, roles (its "roles", else those of
// "realm_access") and groups (introspect_at = now); nothing without one.
Status SetIntrospectionResult(const Context& ctx, int64_t session_id, const IntrospectionResponse* r,
                              pg::Executor& tx);
// Marks the row inactive.
Status SetInactive(const Context& ctx, int64_t session_id, pg::Executor& tx);

// One error line of an upkeep task.
using UpkeepLog = std::function<void(const std::string&)>;

// Refreshes the tokens of session `session_id` at `provider` (a scheme of
// `schemes`, or one the relying party knows). A refused refresh token makes
// the row inactive; a provider that cannot be reached changes nothing.
void UpdateToken(pg::Pool& pool, RelyingParty& rp, const auth::AuthSchemes* schemes, const TokenCipher* cipher,
                 int64_t session_id, std::string_view provider, std::string_view refresh_token,
                 const UpkeepLog& log);
// Introspects the access token of session `session_id`: an active answer
// stores its expiry, roles and groups, an inactive one makes the row
// inactive.
void IntrospectToken(pg::Pool& pool, RelyingParty& rp, const auth::AuthSchemes* schemes, int64_t session_id,
                     std::string_view provider, std::string_view access_token, const UpkeepLog& log);

}  // namespace common::oidc
