// The repository statements of the builder's sessions, logout and version.
#pragma once

#include <string_view>

namespace dorv::services {

// The session of a cookie; the repository keeps only the cookie's digest.
inline constexpr std::string_view kSelectSession =
    "SELECT id, idle_timeout_on, life_timeout_on, user_name, salt, auth_type\n"
    "  \t\tFROM app.t_sessions where cookie_value = app.f_cookie_hash($1) and is_dev";
inline constexpr std::string_view kSelectSessionValues =
    "select v.item_name, v.item_value from app.t_session_values v \n"
    "\t\twhere v.id_session = $1 and v.item_name is not null";
inline constexpr std::string_view kCreateSession = "select app.f_create_session($1, $2, true)";
inline constexpr std::string_view kSetSessionItems = "call app.p_set_session_items($1,$2)";
inline constexpr std::string_view kDeleteSession = "call app.p_delete_session($1)";
inline constexpr std::string_view kSelectRelease = "select version_number from ver.dorv_release";
// The database's own clock, in the type of the components' change times:
// the last-status time of the Git work tree.
inline constexpr std::string_view kSelectLocalTimestamp = "select localtimestamp";
// A checkout's transaction: keys between components are checked at its end.
inline constexpr std::string_view kSetConstraintsDeferred = "set constraints all deferred";
// The metadata version's row, then the application's components' lock
// (app.p_hold_components in 40_routines_app.sql), which a checkout holds from
// before its first script to its commit: the runtime's writes to any page's
// components end before it, and later ones wait for it.
inline constexpr std::string_view kHoldAllComponents = "call app.p_hold_components(null)";
inline constexpr std::string_view kSetConstraintsImmediate = "set constraints all immediate";
inline constexpr std::string_view kSelectBuilderName = "select value from app.t_settings where key = 'BUILDER_NAME'";

}  // namespace dorv::services
