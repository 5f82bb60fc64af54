// The repository statements of the builder's users and of their sessions.
#pragma once

#include <string_view>

namespace dorv::user {

// The custom login: (success, cookie of the new session or the refusal).
inline constexpr std::string_view kLoginUser = "SELECT success,result from app.f_login_user($1,$2)";
// Whether a cookie names a live builder session (a runtime cookie does not).
inline constexpr std::string_view kCheckSession = "SELECT app.check_session($1,true)";
inline constexpr std::string_view kSelectUsers =
    "SELECT id_user, user_name, account_locked, user_role FROM app.t_app_users ORDER BY creation_date";
inline constexpr std::string_view kSelectUserInfo =
    "SELECT id_user, user_name, first_name, last_name, email_address, account_locked, user_role, "
    "interface_lang, exists (select 1 from app.t_data_sources) dsflg FROM app.t_app_users WHERE id_user = $1";
// Composed with qip (CountUserNameStatement); the text it gives.
inline constexpr std::string_view kCountUserName =
    "SELECT count(1) FROM app.t_app_users WHERE upper(user_name) = upper($1)";
// The unique index of the user names (in upper case).
inline constexpr std::string_view kUserNameKey = "t_app_users_user_name_uk";
inline constexpr std::string_view kCreateUser =
    "CALL app.p_create_user(p_username =>$1,p_first_name =>$2,p_last_name =>$3,p_email=>$4,\n"
    "\t\tp_password=>$5,p_locked=>$6,p_role => $7)";
inline constexpr std::string_view kUpdateUser =
    "CALL app.p_update_user(p_first_name =>$1,p_last_name =>$2,p_email=>$3,\n"
    "\t\tp_password=>$4,p_locked=>$5,p_id=>$6,p_role=>$7)";
// The user of a builder session; the repository keeps only the cookie's
// digest, and a runtime session of the same name opens nothing here.
inline constexpr std::string_view kSelectSessionUserId =
    "SELECT u.id_user FROM app.t_app_users u, app.t_sessions s WHERE s.user_name = u.user_name "
    "AND s.cookie_value = app.f_cookie_hash($1) AND s.is_dev";
// Composed with qip (PatchStatement); the text it gives.
inline constexpr std::string_view kPatchUserLang = "UPDATE app.t_app_users SET interface_lang = $1 WHERE id_user = $2";
inline constexpr std::string_view kDeleteUser = "DELETE FROM app.t_app_users where id_user = $1";
// Whether any builder user exists (the start-up's first administrator).
inline constexpr std::string_view kAnyUser = "SELECT exists (select 1 from app.t_app_users)";

}  // namespace dorv::user
