// The repository statements of the page handlers: the pagination reset of a
// page and the OpenID Connect callback's authentication.
#pragma once

#include <string_view>

namespace muro::service {

// The session's interactive reports of a page start at the first row again
// (session id, page id).
inline constexpr std::string_view kResetReportPagination =
    "update cmp.t_saved_reports r set pagination_row = null where r.id_session = $1 and "
    "r.id_page = $2";

// The session's table regions of a page start at the first row again
// (session id, page id).
inline constexpr std::string_view kResetTablePagination =
    "update app.t_session_values v set item_value = item_value::hstore||hstore('pagination','0') "
    "from region.t_regions r where r.id = v.id_item and r.comp_type = 'TABLE' and "
    "v.id_session = $1 and r.id_page = $2";

// The OpenID Connect callback: the authentication whose id the pre-login
// session keeps as text.
inline constexpr std::string_view kOidcCallbackAuthentication =
    "select a.auth_name, a.post_login_func, a.input_params, a.output_params, a.id_source, "
    "l.auth_name as list_name, a.error_message from app.t_authentications a left join "
    "app.t_auth_list l on l.id = a.id_list where a.id = $1 order by a.auth_seq";

}  // namespace muro::service
