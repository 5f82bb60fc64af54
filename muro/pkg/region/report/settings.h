// The interactive report as one request sees it: the region's settings, the
// columns the user may see, and the template (saved report) that is current
// for the session with its conditions and highlights; read afresh for every
// render, action and export. Also the working copy of a template that every
// change of a session goes to.
//
// Templates: default ones (everybody sees them), private ones (their
// owner), public ones (everybody), and working copies (one session's copy
// of a template, `id_session` and `id_base` set). The repository decides
// which template is current (cmp.f_get_saved_report, never NULL).
//
// Rows are read by column name; repository and data-source errors come back
// unchanged, and a NULL where the record holds a plain value is the scan
// error of common/pg/scan.h.
//
// Thread-safety: the records belong to the request that reads them.
//
//   ASSIGN_OR_RETURN(ReportSettings rs, GetReportSettings(rq, session, xdb, region_id));
//   for (const ColumnSettings& c : rs.visible_columns) ...
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/region/tabular/tabular.h"

namespace common::pg {
class Executor;
}
namespace muro {
struct RequestScope;
namespace ds {
class Tx;
}
namespace session {
class Session;
}
}  // namespace muro

namespace muro::region::report {

struct VisualSettings {
  std::optional<std::string> appearance;  // "STANDART" or "COLVAL"
  bool enable_search = false;
  bool enable_pagination = false;
  bool enable_heading = false;
  bool enable_actions = false;
  std::optional<bool> enable_save_report;         // NULL counts as false
  std::optional<bool> enable_save_public_report;  // NULL counts as false
  std::optional<int64_t> save_public_auth;        // scheme of public templates ("REPORT_PB_TMP")
  std::optional<std::string> no_data_message;
  bool stripes = false;
  bool hover = false;
  bool cell_padding = false;
  bool row_border = false;
  bool head_wrap = false;
  bool cell_wrap = false;
  std::optional<std::string> first_column_width;
};

struct DownloadSettings {
  bool enable_download = false;
  std::vector<std::string> formats;  // "CSV", "XLSX"
  std::optional<std::string> file_name;
  std::optional<std::string> csv_separator;
  std::optional<std::string> csv_encoding;  // a WHATWG encoding label
};

// One row of cmp.v_report_columns.
using ColumnSettings = tabular::ColumnSettings;

// One row of cmp.t_report_conditions.
struct TemplateCondition {
  std::optional<std::string> name;
  std::optional<std::string> column;  // a column's name; none: all columns
  std::string condition;  // "FILTER", "SEARCH", "QUICK_SEARCH", "HIGHLIGHT"
  std::string operator_;
  std::optional<std::string> value1;
  std::optional<std::string> value2;
  std::optional<std::string> hl_type;  // "ROW", "COLUMN"
  std::optional<std::string> bg_color;
  std::optional<std::string> font_color;
  std::optional<bool> active;
  std::string uid;
  std::optional<int> sequence;
};

// One row of cmp.t_saved_reports with its conditions.
struct Template {
  std::optional<std::string> id;
  std::string region_id;
  std::optional<std::string> base_id;
  std::optional<int64_t> session_id;  // working copies only
  std::optional<std::string> app_user;
  std::optional<std::string> name;
  std::optional<int32_t> seq;
  std::optional<std::string> sort_column;
  std::optional<std::string> sort_order;
  std::optional<bool> is_default;
  std::optional<bool> is_private;
  std::optional<int32_t> pagi_rows;  // rows to skip
  std::vector<std::string> columns;  // names of the shown columns, in order
  std::vector<TemplateCondition> highlights;
  std::vector<TemplateCondition> conditions;

  // Reads the template's conditions by sequence: kind "HIGHLIGHT" into
  // `highlights`, every other into `conditions`.
  common::Status GetTemplateConditions(const RequestScope& rq, common::pg::Executor& xdb);
};

struct ReportSettings {
  std::vector<ColumnSettings> all_columns;      // what the user may see, in query order
  std::vector<ColumnSettings> visible_columns;  // the template's columns
  DownloadSettings ds;
  Template tmpl;
  std::optional<std::string> source;  // the query (produced when a code block returns it)
  std::vector<std::string> source_input;
  std::optional<std::string> source_type;  // "FUNC_BODY_RETURNING_SQL"
  std::optional<int32_t> limit;            // rows per page; none or not positive: no paging
  int source_id = 0;
  bool generic_colums = false;  // names and types come from the query
  std::string static_id;
  std::string page_id;
  int page_num = 0;
  VisualSettings visual;

  // Reads the settings row of the region.
  common::Status GetReportParameters(const RequestScope& rq, common::pg::Executor& xdb, std::string_view region_id);
  // Appends the region's column rows, each with `source_name` = `name`.
  common::Status GetColumnSettings(const RequestScope& rq, common::pg::Executor& xdb, std::string_view region_id);
};

// The report as the session sees it: settings, the source (run when it is a
// code block returning the query; the PostgreSQL executor refuses that),
// the columns (generic ones named by the query), those the user may see,
// the current template with its conditions, less the conditions on columns
// the user does not see, and the visible columns in the template's order.
common::Result<ReportSettings> GetReportSettings(const RequestScope& rq, session::Session& session,
                                                 common::pg::Executor& xdb, std::string_view region_id);

// Names and types of generic columns from the query itself, described with
// NULL binds: the i-th column row takes name and type of the query column
// at its 1-based `column_id`, then `column_id` = i; rows beyond the query's
// columns are dropped. Fails with "Query returned more columns than
// expected" when the query has more columns than there are rows, and names
// a row whose position lies outside the query's columns.
common::Result<std::vector<ColumnSettings>> ProcessGenericColumns(const RequestScope& rq, ds::Tx& tx,
                                                                  std::vector<ColumnSettings> columns,
                                                                  std::string_view source,
                                                                  std::span<const std::string> input);

// The columns the user may see: authorized ("REPORT_COLUMN", no scheme
// passes) and with a display condition that holds, in order.
common::Result<std::vector<ColumnSettings>> FilterColumns(const RequestScope& rq, ds::Tx& tx,
                                                          session::Session& session,
                                                          std::vector<ColumnSettings> columns,
                                                          common::pg::Executor& xdb);

// "NUMBER", "DATE" or "STRING" for a database type name in upper case.
std::string TypeSwitch(std::string_view type_name);

// A template without its conditions; no row is common::pg::NoRows().
common::Result<Template> GetTemplate(const RequestScope& rq, std::string_view id, common::pg::Executor& xdb);
// The session's current template of the region, without its conditions.
common::Result<Template> GetCurrentTemplate(const RequestScope& rq, std::optional<int64_t> session_id,
                                            common::pg::Executor& xdb, std::string_view region_id);
// The session's working copy of template `base_id` (the first one found),
// made when there is none; without its conditions.
common::Result<Template> GetDerivedTemplate(const RequestScope& rq, std::string_view base_id,
                                            const session::Session& session, common::pg::Executor& xdb,
                                            std::string_view region_id);

// A condition as the browser sends and receives it; also the body of the
// REPORT_ACTION action, whose `action` names the action.
struct ReportCondition {
  std::string name;
  std::string uid;
  std::optional<bool> active;
  std::optional<std::string> column;
  std::string operator_;
  common::json::Value value1;  // a text; the order of SORT, the offset of PAGINATE, names for SET_COLUMNS
  std::optional<std::string> value2;
  std::optional<std::string> hl_type;
  std::optional<std::string> bg_color;
  std::optional<std::string> font_color;
  std::optional<int> sequence;
  std::string action;
  std::string operation;  // "I", "U", "D" for conditions; "I", "D", "R" for templates

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &ReportCondition::name),
      common::json::Field("uid", &ReportCondition::uid),
      common::json::Field("active", &ReportCondition::active),
      common::json::Field("column", &ReportCondition::column),
      common::json::Field("operator", &ReportCondition::operator_),
      common::json::Field("value1", &ReportCondition::value1),
      common::json::Field("value2", &ReportCondition::value2),
      common::json::Field("hlType", &ReportCondition::hl_type),
      common::json::Field("bgColor", &ReportCondition::bg_color),
      common::json::Field("fontColor", &ReportCondition::font_color),
      common::json::Field("sequence", &ReportCondition::sequence),
      common::json::Field("action", &ReportCondition::action),
      common::json::Field("operation", &ReportCondition::operation, common::json::kOmitEmpty),
  };
};

}  // namespace muro::region::report
