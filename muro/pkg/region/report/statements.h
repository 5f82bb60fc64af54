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

// The template list: the region's default templates, the user's own private
// ones, and the public ones (region id; region id and user name).
inline constexpr std::string_view kTemplatesDefault =
    "SELECT id, report_name, not is_private, is_default, report_seq FROM cmp.t_saved_reports r "
    "where r.id_region = $1 and r.is_default";
inline constexpr std::string_view kTemplatesPrivate =
    "SELECT id, report_name, not is_private, is_default, report_seq FROM cmp.t_saved_reports r "
    "where r.id_region = $1 and r.is_private\nand r.app_user = $2 and r.id_session is null";
inline constexpr std::string_view kTemplatesPublic =
    "SELECT id, report_name, not is_private, is_default, report_seq FROM cmp.t_saved_reports r "
    "where r.id_region = $1 and not (r.is_private or r.is_default)";

// Makes a saved report the session's current one (session id, region id,
// saved-report id).
inline constexpr std::string_view kSetCurrentReport =
    "call cmp.p_set_current_report(p_id_session=>$1, p_id_region=>$2, p_id_report=>$3)";

// The sort of a working copy (column, order, user name, working copy).
inline constexpr std::string_view kSetSort =
    "update cmp.t_saved_reports r set sort_column = $1,sort_order = $2,\nlast_updated_by = $3, "
    "last_updated_on = current_timestamp where r.id = $4";

// The offset of a working copy (offset, user name, working copy).
inline constexpr std::string_view kPaginate =
    "update cmp.t_saved_reports r set pagination_row = $1,\nlast_updated_by = $2, "
    "last_updated_on = current_timestamp where r.id = $3";

// The shown columns of a working copy (text array, user name, working copy).
inline constexpr std::string_view kSetColumns =
    "update cmp.t_saved_reports r set report_columns = $1,\nlast_updated_by = $2, "
    "last_updated_on = current_timestamp where r.id = $3";

// Every saved report of the session and region starts at the first row
// again (session id, region id).
inline constexpr std::string_view kResetOffsets =
    "update cmp.t_saved_reports r set pagination_row = null\nwhere r.id_session = $1 and "
    "r.id_region = $2";

// Conditions of a working copy: delete (region id, working copy, condition
// id), create and update (13 arguments each).
inline constexpr std::string_view kDeleteCondition = "call cmp.p_delete_report_condition($1,$2,$3)";
inline constexpr std::string_view kCreateCondition =
    "call cmp.p_create_report_condition($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13)";
inline constexpr std::string_view kUpdateCondition =
    "call cmp.p_update_report_condition($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13)";

// Whether the region's templates may be saved, and public ones (region id).
inline constexpr std::string_view kSaveSettings =
    "select r.enable_save_report, r.enable_save_public_report, r.save_public_auth\nfrom "
    "cmp.t_report r where r.id = $1";

// Deletes a saved report with its conditions and working copies (its id).
inline constexpr std::string_view kDeleteSavedReport = "call cmp.p_delete_saved_report($1)";

// Saving a working copy over its template: the template's conditions go,
// the copy's move over (template; template, working copy), and the
// template takes the copy's sort and columns (sort column, order, user
// name, columns, template).
inline constexpr std::string_view kDeleteTemplateConditions =
    "delete from cmp.t_report_conditions where id_report = $1";
inline constexpr std::string_view kMoveConditions =
    "update cmp.t_report_conditions set id_report = $1 where id_report = $2";
inline constexpr std::string_view kOverwriteTemplate =
    "update cmp.t_saved_reports set sort_column = $1, sort_order = $2, last_updated_by = $3, "
    "last_updated_on = current_timestamp, report_columns = $4 where id = $5";

// Saving a working copy as a new template (name, private, user name, working
// copy).
inline constexpr std::string_view kSaveAsTemplate =
    "update cmp.t_saved_reports set id_session = null, id_base = null, report_name = $1, "
    "is_private = $2, last_updated_by = $3, last_updated_on = current_timestamp where id = $4";

}  // namespace muro::region::report
