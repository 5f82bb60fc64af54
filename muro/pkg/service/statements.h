// The repository statements of the page handlers: the pagination reset of a
// page and the protected items among request values.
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

// The upper-cased names among $1 (upper-cased request value names, a text
// array) of the page items, of any page, whose values the browser must send
// back with their checksum.
inline constexpr std::string_view kProtectedItems =
    "select distinct upper(i.name) from item.t_page_items i where i.protected and upper(i.name) = any($1::text[])";

}  // namespace muro::service
