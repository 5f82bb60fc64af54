// The repository statements of interactive reports: the region's settings
// and columns, its templates (saved reports) with their conditions, the
// session's current template and its working copies.
#pragma once

#include <string_view>

namespace muro::region::report {

// The report's settings with its region row (region id).
inline constexpr std::string_view kReportSettings =
    "select s.source_text, s.source_input, c.enable_search, c.enable_pagination, "
    "c.enable_heading, c.no_data_message, c.row_limit, c.appearance, c.enable_actions, "
    "s.id_source, s.generic_columns, c.stripes, c.hover, c.cell_padding, c.row_border, "
    "c.head_wrap, c.cell_wrap, c.enable_download, c.download_formats, c.csv_separator, "
    "c.csv_encoding, c.download_name, s.static_id, s.id_page, (select p.page_num from "
    "page.t_pages p where p.id = s.id_page), c.enable_save_report, c.enable_save_public_report, "
    "c.save_public_auth, s.source_type, c.first_column_width from cmp.t_report c join "
    "region.t_regions s on c.id = s.id where s.id = $1";

// The report's columns in query order (region id).
inline constexpr std::string_view kReportColumns =
    "select c.column_alias, c.column_heading, c.column_type, c.column_link, c.column_icon, "
    "c.query_column_id, c.sortable, c.searchable, c.align, c.format_mask, c.column_width, "
    "c.column_formating, c.associated_item, c.condition_type, c.condition_first, "
    "c.condition_first_input, c.condition_second, c.condition_second_input, c.data_type, "
    "c.link_class, c.link_target, c.link_title, c.id_auth, c.id from cmp.v_report_columns c "
    "where c.id_region = $1 order by c.query_column_id";

// One template (saved-report id).
inline constexpr std::string_view kTemplate =
    "select id, id_session, id_region, app_user, report_name, report_seq, is_private, "
    "is_default, sort_column, sort_order, pagination_row, id_base, report_columns from "
    "cmp.t_saved_reports where id = $1";

// The session's current template of a region (region id, session id).
inline constexpr std::string_view kCurrentTemplate = "select cmp.f_get_saved_report($1,$2)";

// A template's conditions and highlights, stored "=" and "!=" read as their
// names (template id).
inline constexpr std::string_view kTemplateConditions =
    "select name, column_name, condition_type, case r.operator when '=' then 'EQUAL' when '!=' "
    "then 'NOT EQUAL' else r.operator end, value1, value2, id, highlight_type, bg_color, "
    "font_color, active, highlight_seq from cmp.t_report_conditions r where id_report = $1 "
    "order by highlight_seq";

// The session's working copy of a template (template id, session id).
inline constexpr std::string_view kWorkingCopy =
    "select id from cmp.t_saved_reports where id_base = $1 and id_session = $2";

// A new working copy (session id, region id, template id).
inline constexpr std::string_view kCreateWorkingCopy =
    "select cmp.f_create_report(p_id_session => $1, p_id_region => $2,\np_id_base => $3, "
    "p_is_private => true)";

}  // namespace muro::region::report
