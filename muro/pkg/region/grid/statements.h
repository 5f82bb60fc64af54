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


// Saved-report writes. The routines take named parameters bound as untyped
// texts, NULL for an absent value; the create functions answer the new row's
// id as text.

// A new report (session id, region id, name, type, base id, rows per page,
// row-number flag); a working copy when the session is set.
inline constexpr std::string_view kCreateReport =
    "SELECT dg.f_create_report(p_id_session=>$1, p_id_region=>$2, p_name=>$3, "
    "p_report_type=>$4, p_id_base=>$5, p_rows_per_page=>$6, p_show_row_numbers=>$7)";

// Rewrites a report row; NULL session and base make it permanent, a NULL
// type keeps the stored one.
inline constexpr std::string_view kUpdateSavedReport =
    "call dg.p_update_saved_report(p_id=>$1, p_name=>$2, p_id_session=>$3, "
    "p_rows_per_page=>$4, p_show_row_number=>$5, p_report_type=>$6, p_app_user=>$7, "
    "p_id_base=>$8)";

// A new column setting of a report.
inline constexpr std::string_view kCreateReportColumn =
    "SELECT dg.f_create_report_column(p_id_report=>$1, p_id_column=>$2, p_display_seq=>$3, "
    "p_visible=>$4, p_frozen=>$5, p_width=>$6, p_sort_order=>$7, p_sort_direction=>$8, "
    "p_sort_nulls=>$9, p_break_enabled=>$10, p_break_order=>$11, p_break_sort=>$12, "
    "p_break_sort_nulls=>$13)";

// Rewrites the column setting p_id.
inline constexpr std::string_view kUpdateReportColumn =
    "call dg.p_update_report_column(p_id_column=>$1, p_display_seq=>$2, p_visible=>$3, "
    "p_frozen=>$4, p_width=>$5, p_sort_order=>$6, p_sort_direction=>$7, p_sort_nulls=>$8, "
    "p_id=>$9, p_break_enabled=>$10, p_break_order=>$11, p_break_sort=>$12, "
    "p_break_sort_nulls=>$13)";

// A new filter of a report.
inline constexpr std::string_view kCreateReportFilter =
    "select dg.f_create_report_filter(p_id_report=>$1, p_filter_type=>$2, p_id_column=>$3, "
    "p_operator=>$4, p_expression1=>$5, p_enabled=>$6, p_case_sensetive=>$7, "
    "p_filter_name=>$8, p_expression2=>$9)";

// Rewrites the filter p_id_filter.
inline constexpr std::string_view kUpdateFilter =
    "call dg.p_update_filter(p_id_filter=>$1, p_filter_type=>$2, p_id_column=>$3, "
    "p_filter_name=>$4, p_operator=>$5, p_expression1=>$6, p_enabled=>$7, "
    "p_case_sensetive=>$8, p_expression2=>$9)";

// A new highlight rule of a report.
inline constexpr std::string_view kCreateReportHighlight =
    "select dg.f_create_report_highlight(p_id_report=>$1, p_seq=>$2, p_name=>$3, "
    "p_cond_type=>$4, p_enabled=>$5, p_id_column=>$6, p_background_color=>$7, "
    "p_text_color=>$8, p_cond_id_column=>$9, p_cond_operator=>$10, "
    "p_condition_expression1=>$11, p_condition_expression2=>$12, p_cond_case_sensitive=>$13)";

// Rewrites the highlight rule p_id.
inline constexpr std::string_view kUpdateHighlight =
    "call dg.p_update_highlight(p_id=>$1, p_seq=>$2, p_name=>$3, p_cond_type=>$4, "
    "p_enabled=>$5, p_id_column=>$6, p_background_color=>$7, p_text_color=>$8, "
    "p_cond_id_column=>$9, p_cond_operator=>$10, p_condition_expression1=>$11, "
    "p_condition_expression2=>$12, p_cond_case_sensitive=>$13)";

// One filter or highlight rule of a report (its id, the report's id).
inline constexpr std::string_view kDeleteOneFilter =
    "delete from dg.t_dg_report_filters f where f.id = $1 and f.id_report = $2";
inline constexpr std::string_view kDeleteOneHighlight =
    "delete from dg.t_dg_report_highlights h where h.id = $1 and h.id_report = $2";

// Deleting a report (report id), in this order: its filters, highlight
// rules, column settings, then the report row.
inline constexpr std::string_view kDeleteReportFilters =
    "delete from dg.t_dg_report_filters f where f.id_report = $1";
inline constexpr std::string_view kDeleteReportHighlights =
    "delete from dg.t_dg_report_highlights h where h.id_report = $1";
inline constexpr std::string_view kDeleteReportColumns =
    "delete from dg.t_dg_report_columns c where c.id_report = $1";
inline constexpr std::string_view kDeleteReport = "delete from dg.t_dg_reports r where r.id = $1";

}  // namespace muro::region::grid
