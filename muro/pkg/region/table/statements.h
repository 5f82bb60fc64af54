// The repository statements of the table region.
#pragma once

#include <string_view>

namespace muro::region::table {

// The table's settings with its region's source (region id).
inline constexpr std::string_view kTableSettings =
    "select s.source_text, s.source_input, c.enable_pagination, c.enable_heading, "
    "c.no_data_message, c.row_limit, c.appearance, s.id_source, s.generic_columns, c.stripes, "
    "c.hover, c.cell_padding, c.row_border, c.head_wrap, c.cell_wrap, s.source_type, s.id_page "
    "from cmp.t_tables c, region.t_regions s where c.id = s.id and s.id =$1";

// The table's columns in display order (region id).
inline constexpr std::string_view kTableColumns =
    "select c.id, c.column_alias, c.column_heading, c.column_type, c.column_link, "
    "c.column_icon, c.query_column_id, c.sortable, c.align, c.format_mask, c.column_width, "
    "c.column_formating, c.associated_item, c.condition_type, c.condition_first, "
    "c.condition_first_input, c.condition_second, c.condition_second_input, c.link_class, "
    "c.link_target, c.link_title, c.id_auth from cmp.v_table_columns c where c.id_region = $1 "
    "order by c.column_display_seq";

// The session's state of the table (session id, region id): an hstore with
// "pagination" and "sort".
inline constexpr std::string_view kTableState =
    "select v.item_value from app.t_session_values v where v.id_session = $1 and v.id_item = $2";

}  // namespace muro::region::table
