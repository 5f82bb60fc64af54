// The repository statements of sessions (the token rows of OpenID Connect
// sessions are common/oidc/statements.h).
#pragma once

#include <string_view>

namespace muro::session {

// The session of a clear cookie; the lookup goes by the cookie's hash.
inline constexpr std::string_view kGetSession =
    "select id, idle_timeout_on, life_timeout_on, user_name, salt, auth_type "
    "from app.t_sessions where cookie_value = app.f_cookie_hash($1)";

// The live runtime session of a clear cookie, checked and read in one
// statement of the request's transaction. Its idle time-out moves forward
// (never past the life time-out) only when it is more than a minute behind
// where a check would put it, so that most requests write nothing; the
// second column is the time-out after the move. A row that another
// transaction is moving (or deleting) right now is left to it: the request
// does not wait for that transaction's end.
inline constexpr std::string_view kOpenSession =
    "with s as (select id, idle_timeout_on, life_timeout_on, user_name, salt, auth_type,"
    " least(now() at time zone 'UTC' + app.f_session_idle_interval(), life_timeout_on) as next_idle"
    " from app.t_sessions where cookie_value = app.f_cookie_hash($1) and not is_dev"
    " and (idle_timeout_on is null or idle_timeout_on > now() at time zone 'UTC')"
    " and (life_timeout_on is null or life_timeout_on > now() at time zone 'UTC')),"
    " moved as (update app.t_sessions t set idle_timeout_on = s.next_idle from s"
    " where t.id = (select l.id from app.t_sessions l where l.id = s.id"
    " and s.idle_timeout_on < s.next_idle - interval '1 minute' for no key update skip locked)"
    " returning t.idle_timeout_on)"
    " select s.id, coalesce((select idle_timeout_on from moved), s.idle_timeout_on), s.life_timeout_on,"
    " s.user_name, s.salt, s.auth_type from s";

// The values of the session of a cookie (as kOpenSession finds it, before
// its checks), sent in the same round trip as kOpenSession; they count only
// when that statement accepts the session.
inline constexpr std::string_view kOpenSessionValues =
    "select v.item_name, v.item_value from app.t_session_values v "
    "where v.id_session = (select s.id from app.t_sessions s where s.cookie_value = app.f_cookie_hash($1) "
    "and not s.is_dev) and v.item_name is not null";

// The session's values.
inline constexpr std::string_view kGetSessionValues =
    "select item_name, item_value from app.t_session_values "
    "where id_session = $1 and item_name is not null";

// A new session of a user and an authentication type; returns its cookie.
inline constexpr std::string_view kCreateSession = "select app.f_create_session($1, $2)";

// Is the cookie's session alive? Sent on the pool.
inline constexpr std::string_view kCheckSession = "select app.check_session($1)";

// All the session's values as one hstore, and the session's id: afterwards
// the repository holds exactly these.
inline constexpr std::string_view kSetSessionItems = "call app.p_set_session_items($1,$2)";

// What a request changed in the session's values over what is stored
// (session id, the values set as one hstore, the names cleared as text[]).
inline constexpr std::string_view kWriteSessionItems = "call app.p_write_session_items($1,$2,$3)";

// Deletes the values of a page's items (page number, clear cookie) and
// returns their names.
inline constexpr std::string_view kClearPageState = "select app.f_clear_page_state($1, $2)";

// The components' lock of a page, shared (page id).
inline constexpr std::string_view kShareComponents = "select app.f_share_components(array[$1::uuid])";

// The user's other sessions that are not a developer's (user name, own id).
inline constexpr std::string_view kOtherSessions =
    "select id from app.t_sessions where user_name = $1 and not is_dev and id <> $2";

// Deletes a session with everything kept for it.
inline constexpr std::string_view kDeleteSession = "call app.p_delete_session($1)";

// The protection levels of the named items (a text[] of upper-case names).
inline constexpr std::string_view kItemProtection =
    "select item_name, protection_level from item.v_all_items where item_name = any($1)";

// Deletes the expired sessions; run by the scheduler on the pool.
inline constexpr std::string_view kDeleteExpiredSessions = "call app.job_delete_sessions()";

}  // namespace muro::session
