// The saved reports of a data grid: the region's primary report, users'
// private reports and the sessions' working copies (schema dg), each with
// its column settings, filters and highlight rules; the readers that load
// them, the session's current report, and their JSON form.
//
// Every reader runs on the request's repository transaction, reads by column
// name and returns the first error unchanged; a NULL in a field the record
// holds as a plain value (ids, positions, a highlight's name and kind) is
// the scan error of common/pg/scan.h.
//
// Thread-safety: the records belong to the request that reads them.
//
//   ASSIGN_OR_RETURN(std::string current, GetCurrentReport(rq, region_id, session, xdb));
//   ASSIGN_OR_RETURN(auto filters, GetSavedReportFilters(rq, current, xdb));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"

namespace common::pg {
class Executor;
}
namespace muro {
struct RequestScope;
namespace session {
class Session;
}
}  // namespace muro

namespace muro::region::grid {

// One row of dg.t_dg_reports.
struct SavedReport {
  std::string report_id;
  std::string page_id;
  std::string region_id;
  std::optional<std::string> name;
  std::optional<std::string> report_type;  // "PRIMARY", "PRIVATE"
  std::optional<std::string> base_id;      // set on working copies
  std::optional<int32_t> rows_per_page;
  std::optional<bool> show_row_number;
  std::optional<int64_t> session_id;  // set on working copies (GetSavedReport only)
  std::optional<std::string> app_user;  // the owner (GetSavedReport only)
};

// One row of dg.t_dg_report_columns.
struct SavedReportColumn {
  std::string id;
  std::string report_id;
  int seq = 0;
  std::optional<std::string> column_id;
  std::optional<bool> visible;
  std::optional<bool> frozen;
  std::optional<double> width;
  std::optional<int32_t> sort_order;
  std::optional<std::string> sort_direction;
  std::optional<std::string> sort_nulls;
  std::optional<int32_t> break_order;
  std::optional<bool> break_enabled;
  std::optional<std::string> break_sort;
  std::optional<std::string> break_sort_nulls;
};

// One row of dg.t_dg_report_filters.
struct SavedReportFilter {
  std::string filer_id;
  std::string report_id;
  std::optional<std::string> filter_type;  // "ROW", "COLUMN"
  std::optional<std::string> filter_name;
  std::optional<std::string> column_id;
  std::optional<std::string> operator_;
  std::optional<std::string> expression1;
  std::optional<std::string> expression2;
  std::optional<bool> enabled;
  std::optional<bool> case_sensetive;
};

// One row of dg.t_dg_report_highlights.
struct SavedReportHighlight {
  std::string id;
  std::string report_id;
  int sequence = 0;
  std::string name;
  std::optional<std::string> column_id;  // the highlighted column; none: the row
  std::optional<std::string> background;
  std::optional<std::string> text_color;
  std::string cond_type;
  std::optional<std::string> cond_column_id;  // the column the condition tests
  std::optional<std::string> cond_operator;
  std::optional<std::string> cond_expression1;
  std::optional<std::string> cond_expression2;
  std::optional<bool> case_sensetive;
  std::optional<bool> enabled;
};

// What copying a report into a working copy made: the copy's id and, per
// kind of sub-row, old id to new id.
struct CopyResult {
  std::string copied_report_id;
  std::map<std::string, std::string> column_lookup;
  std::map<std::string, std::string> filter_lookup;
  std::map<std::string, std::string> highlight_lookup;
};

// The reports the session may see in the region: the primary report, the
// user's private reports and the session's working copies, in no order.
common::Result<std::vector<SavedReport>> GetSavedReports(const RequestScope& rq, std::string_view region_id,
                                                         const session::Session& session,
                                                         common::pg::Executor& xdb);
// One report; common::pg::NoRows() when there is none.
common::Result<SavedReport> GetSavedReport(const RequestScope& rq, std::string_view report_id,
                                           common::pg::Executor& xdb);
// The id of the session's current report of the region, as the repository
// answers it.
common::Result<std::string> GetCurrentReport(const RequestScope& rq, std::string_view region_id,
                                             const session::Session& session, common::pg::Executor& xdb);
// Makes `report_id` the session's current report of the region; an empty id
// leaves the session without one.
common::Status SetCurrentReport(const RequestScope& rq, const session::Session& session,
                                std::string_view region_id, std::string_view report_id,
                                common::pg::Executor& xdb);
// The report's column settings by display position, filters in no order,
// highlight rules by sequence.
common::Result<std::vector<SavedReportColumn>> GetSavedReportColumns(const RequestScope& rq,
                                                                     std::string_view report_id,
                                                                     common::pg::Executor& xdb);
common::Result<std::vector<SavedReportFilter>> GetSavedReportFilters(const RequestScope& rq,
                                                                     std::string_view report_id,
                                                                     common::pg::Executor& xdb);
common::Result<std::vector<SavedReportHighlight>> GetSavedReportHighlights(const RequestScope& rq,
                                                                           std::string_view report_id,
                                                                           common::pg::Executor& xdb);

// JSON forms, as the GRID action receives them and the grid emits them.

struct Break {
  int order = 0;
  bool enabled = false;
  std::string sort_direction;
  std::string sort_nulls;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("order", &Break::order),
      common::json::Field("enabled", &Break::enabled),
      common::json::Field("sortDirection", &Break::sort_direction),
      common::json::Field("sortNulls", &Break::sort_nulls),
  };
};

struct GridReportColumn {
  std::string id;
  int seq = 0;
  std::string column_id;
  bool visible = false;
  bool frozen = false;
  double width = 0;
  int sort_order = 0;
  std::string sort_direction;
  std::string sort_nulls;
  std::string operation;  // "I", "U"
  std::optional<Break> break_;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &GridReportColumn::id),
      common::json::Field("seq", &GridReportColumn::seq),
      common::json::Field("columnID", &GridReportColumn::column_id),
      common::json::Field("visible", &GridReportColumn::visible),
      common::json::Field("frozen", &GridReportColumn::frozen),
      common::json::Field("width", &GridReportColumn::width, common::json::kOmitEmpty),
      common::json::Field("sortOrder", &GridReportColumn::sort_order),
      common::json::Field("sortDirection", &GridReportColumn::sort_direction),
      common::json::Field("sortNulls", &GridReportColumn::sort_nulls),
      common::json::Field("operation", &GridReportColumn::operation, common::json::kOmitEmpty),
      common::json::Field("break", &GridReportColumn::break_, common::json::kOmitEmpty),
  };
};

struct Filter {
  std::string id;
  std::string column_id;
  std::string type;
  std::string name;
  std::string operator_;
  std::string value1;
  std::string value2;
  bool enabled = false;
  bool case_sensetive = false;
  std::string operation;  // "I", "U", "D"

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &Filter::id),
      common::json::Field("columnID", &Filter::column_id, common::json::kOmitEmpty),
      common::json::Field("type", &Filter::type),
      common::json::Field("name", &Filter::name),
      common::json::Field("operator", &Filter::operator_),
      common::json::Field("value1", &Filter::value1),
      common::json::Field("value2", &Filter::value2),
      common::json::Field("enabled", &Filter::enabled),
      common::json::Field("caseSensetive", &Filter::case_sensetive),
      common::json::Field("operation", &Filter::operation, common::json::kOmitEmpty),
  };
};

struct HighlightCondition {
  std::string column_id;
  std::string operator_;
  std::string value1;
  std::string value2;
  bool case_sensetive = false;
  std::string type;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("columnID", &HighlightCondition::column_id, common::json::kOmitEmpty),
      common::json::Field("operator", &HighlightCondition::operator_, common::json::kOmitEmpty),
      common::json::Field("value1", &HighlightCondition::value1),
      common::json::Field("value2", &HighlightCondition::value2),
      common::json::Field("caseSensetive", &HighlightCondition::case_sensetive, common::json::kOmitEmpty),
      common::json::Field("type", &HighlightCondition::type),
  };
};

struct Highlight {
  std::string id;
  std::string name;
  int sequence = 0;
  std::string background_color;
  std::string font_color;
  std::string column_id;
  std::string type;
  HighlightCondition condition;
  bool enabled = false;
  std::string operation;  // "I", "U", "D"

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &Highlight::id),
      common::json::Field("name", &Highlight::name),
      common::json::Field("sequence", &Highlight::sequence),
      common::json::Field("backgroundColor", &Highlight::background_color, common::json::kOmitEmpty),
      common::json::Field("fontColor", &Highlight::font_color, common::json::kOmitEmpty),
      common::json::Field("columnID", &Highlight::column_id, common::json::kOmitEmpty),
      common::json::Field("type", &Highlight::type),
      common::json::Field("condition", &Highlight::condition),
      common::json::Field("enabled", &Highlight::enabled),
      common::json::Field("operation", &Highlight::operation, common::json::kOmitEmpty),
  };
};

struct GridReport {
  std::string id;
  std::string base_id;
  std::string name;
  bool current = false;
  std::string type;
  int rows_per_page = 0;
  bool show_row_numbers = false;
  std::vector<Filter> filters;
  std::vector<Highlight> highlights;
  std::vector<GridReportColumn> columns;
  bool stretch_columns = false;  // always false; ignored when received
  std::string operation;         // "R", "U", "D", "I"

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &GridReport::id),
      common::json::Field("baseID", &GridReport::base_id),
      common::json::Field("name", &GridReport::name),
      common::json::Field("current", &GridReport::current),
      common::json::Field("type", &GridReport::type),
      common::json::Field("rowsPerPage", &GridReport::rows_per_page, common::json::kOmitEmpty),
      common::json::Field("showRowNumbers", &GridReport::show_row_numbers),
      common::json::Field("filters", &GridReport::filters, common::json::kOmitEmpty),
      common::json::Field("highlights", &GridReport::highlights, common::json::kOmitEmpty),
      common::json::Field("columns", &GridReport::columns),
      common::json::Field("stretchColumns", &GridReport::stretch_columns),
      common::json::Field("operation", &GridReport::operation, common::json::kOmitEmpty),
  };
};

}  // namespace muro::region::grid
