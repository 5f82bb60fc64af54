// The statements of the OpenID Connect token rows (app.t_oidc_sessions).
#pragma once

#include <string_view>

namespace common::oidc {

// A new session's token row; it starts active.
inline constexpr std::string_view kCreateOidcSession =
    "insert into app.t_oidc_sessions(session_id, access_token, expires_at, introspect_at, "
    "refresh_token, roles, groups, provider, introspect_interval) values ($1, $2, $3, $4, $5, "
    "$6, $7, $8, $9)";

// The state of a session's tokens, with the upkeep due as its sixth column;
// read on the pool at every session check.
inline constexpr std::string_view kCheckTokenStatus =
    "select is_active, access_token, refresh_token, provider, introspect_interval,"
    " case when expires_at < now() + interval '20 seconds' then 'refresh'"
    " when introspect_interval::interval = '0 seconds'::interval then 'no_action'"
    " when introspect_at < now() - (introspect_interval::interval) then 'introspection'"
    " else 'no_action' end"
    " from app.t_oidc_sessions where session_id = $1";

// A session's token row, read by the logout before the session goes.
inline constexpr std::string_view kReadTokenRow =
    "SELECT access_token,expires_at,introspect_at,refresh_token,roles,groups, provider, "
    "introspect_interval\nFROM\n    app.t_oidc_sessions\nWHERE\n    session_id = $1";

// One upkeep task per session at a time.
inline constexpr std::string_view kTryUpkeepLock = "SELECT pg_try_advisory_xact_lock($1)";

// New tokens after a refresh.
inline constexpr std::string_view kSetToken =
    "UPDATE app.t_oidc_sessions SET access_token = $1, expires_at = $2, introspect_at = $3, "
    "refresh_token = $4\n\t\twhere session_id = $5";

// What an introspection found.
inline constexpr std::string_view kSetIntrospectionResult =
    "UPDATE app.t_oidc_sessions SET expires_at = $1, introspect_at = $2, roles = $3, groups =  "
    "$4\n\t\twhere session_id = $5";

// The provider refused the session's token.
inline constexpr std::string_view kSetInactive =
    "UPDATE app.t_oidc_sessions SET is_active = FALSE\n\t\twhere session_id = $1";

}  // namespace common::oidc
