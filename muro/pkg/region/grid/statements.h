// The repository statements of data grids: the region, grid and column rows
// of a grid, and its saved reports with their column settings, filters and
// highlight rules.
#pragma once

#include <string_view>

namespace muro::region::grid {

// The grid's region row and page number (region id).
inline constexpr std::string_view kRegionAttributes =
    "SELECT id, id_page, static_id, source_text, source_input, id_source, "
    "utils.f_page_num(id_page), source_type FROM region.t_regions where id = $1";

// The grid row (region id).
inline constexpr std::string_view kGridAttributes =
    "SELECT id,id_page,editable,edit_operations,edit_row_column,lost_update_type, "
    "row_version_column,insert_auth,delete_auth,update_auth,lazy_loading, "
    "fixed_row_height,select_first_row,no_data_message,show_toolbar,toolbar_buttons,"
    "enable_download, csv_separator,download_name,csv_encoding,download_formats,"
    "show_null_values FROM dg.t_data_grids where id = $1";

// The grid's columns in display order (region id).
inline constexpr std::string_view kColumns =
    "SELECT id,id_region,id_page,column_name,column_display_seq,column_heading, "
    "column_type,link,link_text,link_target,link_title,link_class,link_icon,sort_enabled,"
    "hide_enabled, align,format_mask,source_column,data_type,query_only,primary_key,js_settings, "
    "required, condition_type,condition_first, condition_first_input,condition_second,"
    "condition_second_input, static_id,lov,lov_input,heading_align, read_only_type, "
    "read_only_first, read_only_first_input, read_only_second, read_only_second_input, "
    "property_01, property_02, property_03, property_04, default_value_type,default_source,"
    "default_input,id_auth FROM dg.v_dg_columns where id_region = $1 order by "
    "column_display_seq";

// The reports a session may see (region id, session id, user name): the
// primary report, the user's private reports and the session's working
// copies, of this region only.
inline constexpr std::string_view kSavedReports =
    "select id, id_page, id_region, name, report_type, id_base, rows_per_page, "
    "show_row_numbers from dg.t_dg_reports where id_region = $1 and ((report_type = 'PRIMARY' "
    "and id_session is null) or (app_user = $3 and id_session is null) or id_session = $2)";

// One report (report id).
inline constexpr std::string_view kSavedReport =
    "select id, id_page, id_region, name, report_type, id_base, rows_per_page, "
    "show_row_numbers, id_session, app_user from dg.t_dg_reports where id = $1";

// The session's current report of a region (region id, session id).
inline constexpr std::string_view kCurrentReport = "select dg.f_get_current_report($1,$2)";

// Makes a report current (session id, region id, report id; empty: none).
inline constexpr std::string_view kSetCurrentReport = "call dg.p_set_current_report($1,$2,nullif($3,'')::uuid)";

// A report's column settings (report id).
inline constexpr std::string_view kReportColumns =
    "select id, id_report, id_column, display_seq, visible, frozen, width, sort_order, "
    "sort_direction, sort_nulls, break_order, break_enabled, break_sort, break_sort_nulls from "
    "dg.t_dg_report_columns where id_report = $1 order by display_seq";

// A report's filters (report id).
inline constexpr std::string_view kReportFilters =
    "select id, id_report, filter_type, filter_name, id_column, operator, expression1, "
    "expression2, enabled, case_sensetive from dg.t_dg_report_filters where id_report = $1";

// A report's highlight rules (report id).
inline constexpr std::string_view kReportHighlights =
    "select id, id_report, seq, name, id_column, background_color, text_color, cond_type, "
    "cond_id_column, cond_operator, cond_case_sensitive, condition_expression1, "
    "condition_expression2, enabled from dg.t_dg_report_highlights where id_report = $1 order "
    "by seq";

// The grid processes of a region (region id).
inline constexpr std::string_view kGridProcesses =
    "select s.id, s.id_region, s.process_seq, s.process_name, s.success_message, "
    "s.error_message, s.delete_code, s.delete_input, s.delete_output, s.insert_code, "
    "s.insert_input, s.insert_output, s.update_code, s.update_input, s.update_output, "
    "s.lost_update, s.lock_row, s.accept_modal, s.commit_tx, s.condition_type, "
    "s.condition_first, s.condition_first_input, s.condition_second, s.condition_second_input, "
    "condition_scope, id_auth from dg.t_dg_processing s where s.id_region = $1";

// The grid processes of a page at a process point (page id, point).
inline constexpr std::string_view kGridPageProcesses =
    "select s.id, s.id_region, s.process_seq, s.process_name, s.success_message, "
    "s.error_message, s.delete_code, s.delete_input, s.delete_output, s.insert_code, "
    "s.insert_input, s.insert_output, s.update_code, s.update_input, s.update_output, "
    "s.lost_update, s.lock_row, s.accept_modal, s.commit_tx, s.condition_type, "
    "s.condition_first, s.condition_first_input, s.condition_second, s.condition_second_input, "
    "condition_scope, id_auth, modal_return_params from dg.t_dg_processing s where s.id_page = "
    "$1 and process_type = $2";

}  // namespace muro::region::grid
