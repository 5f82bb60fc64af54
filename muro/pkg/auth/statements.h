// The repository statements of package auth.
#pragma once

#include <string_view>

namespace muro::auth {

// A page's authentications in sequence order, with the names of the items
// holding a directory login's user name and password and the scheme name of
// the authentication list entry. $1: page id.
inline constexpr std::string_view kPageAuthentications =
    "select a.id, a.auth_name, a.auth_code, a.auth_code_input, a.post_login_func, a.input_params, "
    "a.output_params, a.id_source, a.auth_type, i1.name as ldap_user_item, i2.name as ldap_pass_item, "
    "a.condition_type, a.condition_first, a.condition_first_input, a.condition_second, "
    "a.condition_second_input, l.auth_name as list_name, a.error_message "
    "from app.t_authentications a "
    "left join app.t_auth_list l on l.id = a.id_list "
    "left join item.t_page_items i1 on i1.id = a.ldap_user_item "
    "left join item.t_page_items i2 on i2.id = a.ldap_pass_item "
    "where a.id_page = $1::uuid order by a.auth_seq";

}  // namespace muro::auth
