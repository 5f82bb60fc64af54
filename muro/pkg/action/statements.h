// The repository statements of the AJAX actions.
#pragma once

#include <string_view>

namespace muro::action {

// TABLE_ACTION "SORT": the session's sort of a table region (region id,
// session id, column, order; empty texts as null).
inline constexpr std::string_view kTableSort =
    "call cmp.p_set_table_sort(p_id_region => $1, p_id_session => $2, p_column => "
    "nullif($3,''), p_order => nullif($4,''))";

// TABLE_ACTION "PAGINATE": the session's offset of a table region (region
// id, session id, offset).
inline constexpr std::string_view kTablePaginate =
    "call cmp.p_set_table_pagination(p_id_region => $1, p_id_session => $2, p_value => $3)";

// REFRESH of a table region: back to the first row (region id, session id).
inline constexpr std::string_view kTableRefresh =
    "call cmp.p_set_table_pagination(p_id_region => $1, p_id_session => $2, p_value => 0)";

// REFRESH of an interactive report: back to the first row (session id,
// region id).
inline constexpr std::string_view kReportRefresh =
    "update cmp.t_saved_reports r set pagination_row = null\nwhere r.id_session = $1 and "
    "r.id_region = $2";

// Whether a page is public (page id).
inline constexpr std::string_view kPagePublic = "select p.is_public from page.t_pages p where p.id = $1";

}  // namespace muro::action
