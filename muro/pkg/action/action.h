// The AJAX actions of a shown page (POST /muro/callAction): refreshing a
// region or an item's list of values, searching an item's list, running the
// page's processes of point "AJAX", sorting and paging a table region, the
// data grid's and the interactive report's operations, deleting a report
// condition and fetching a calendar's entries.
//
// CreateAction makes the record of a request's kind (compared exactly) and
// decodes the request's `data` into it; Calculate carries the action out in
// the request's transactions and answers what goes into the envelope's
// `data` (an empty Encodable: null). The first failing step ends Calculate
// with its error; the endpoint rolls back.
//
// Every action that names a page or a region checks what the page model
// checks before it does anything else: the page's own scheme, the anonymous
// session on a page that is not public (ErrNotPublic), and for a region the
// schemes and display conditions of the region and every region above it.
// Values of protected items are taken only when they equal the session's
// current value.
//
// The data grid (GRID) and the interactive report (REPORT_ACTION,
// DELETE_TA) work through the units plugged into the server's Runtime at
// start-up (InstallGridActions, InstallReportActions); until then those kinds fail
// with "... is not available in this server".
//
// Thread-safety: an action lives on one request's thread; the plugged-in
// units are set before the server serves and must be safe for concurrent
// use.
//
//   ASSIGN_OR_RETURN(std::unique_ptr<action::IAction> a, action::CreateAction(request));
//   ASSIGN_OR_RETURN(common::json::Encodable answer, a->Calculate(rq, session, tx));
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "common/json/value.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::action {

// Action kinds.
inline constexpr std::string_view kCalendar = "CALENDAR";
inline constexpr std::string_view kDeleteTA = "DELETE_TA";
inline constexpr std::string_view kGrid = "GRID";
inline constexpr std::string_view kProcess = "PROCESS";
inline constexpr std::string_view kRefresh = "REFRESH";
inline constexpr std::string_view kRefreshList = "REFRESH_LIST";
inline constexpr std::string_view kReportAction = "REPORT_ACTION";
inline constexpr std::string_view kSearch = "SEARCH";
inline constexpr std::string_view kTableAction = "TABLE_ACTION";

// The body of POST /muro/callAction.
struct Request {
  std::string action;
  common::json::RawJson data;  // empty: absent

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("action", &Request::action),
      common::json::Field("data", &Request::data),
  };
};

// A page number as the browser sends it: a JSON number or a text holding one.
struct PageNum {
  std::string text;
  common::Status ReadJson(const common::json::Value& v);
};

class IAction {
 public:
  virtual ~IAction() = default;
  virtual common::Result<common::json::Encodable> Calculate(const RequestScope& rq, session::Session& session,
                                                            common::pg::Executor& xdb) = 0;
};

// The record of `request.action` with `request.data` decoded into it;
// decoding errors unchanged; "Unknown action type" for any other kind.
common::Result<std::unique_ptr<IAction>> CreateAction(const Request& request);

// "Not Authorized": the anonymous session acting on a page that is not
// public. The endpoint answers it with 401. One shared value.
const common::Error& ErrNotPublic();

// A condition of the interactive report as the browser sends it.
struct ReportCondition {
  std::string name;
  std::string uid;
  std::optional<bool> active;
  std::optional<std::string> column;
  std::string op;
  common::json::Value value1;
  std::optional<std::string> value2;
  std::optional<std::string> hl_type;
  std::optional<std::string> bg_color;
  std::optional<std::string> font_color;
  std::optional<int32_t> sequence;
  std::string action;
  std::string operation;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &ReportCondition::name),
      common::json::Field("uid", &ReportCondition::uid),
      common::json::Field("active", &ReportCondition::active),
      common::json::Field("column", &ReportCondition::column),
      common::json::Field("operator", &ReportCondition::op),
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

// What the browser sends for one grid: the region, the report shown, the
// signed list of AJAX columns and the rows (each a list of values, the
// row's metadata object last).
struct GridRegionData {
  std::string region_id;
  std::string report_id;
  std::string ajax_columns;
  std::vector<std::vector<common::json::Value>> values;
};

// The data grid's part of the GRID action. Reports and rows travel as the
// grid's own JSON records (GridReport, GridData).
class GridActions {
 public:
  virtual ~GridActions() = default;
  // The report operations touch only reports of the action's `region_id`.
  virtual common::Result<common::json::RawJson> SetReportSettings(const RequestScope& rq, std::string_view region_id,
                                                                  session::Session& session,
                                                                  common::pg::Executor& xdb,
                                                                  const common::json::RawJson& report) = 0;
  virtual common::Result<common::json::RawJson> AjaxFetchData(const RequestScope& rq, const GridRegionData& data,
                                                              int64_t first_row, int64_t max_rows, bool more_data,
                                                              session::Session& session,
                                                              common::pg::Executor& xdb) = 0;
  virtual common::Status InitMetaData(const RequestScope& rq, const GridRegionData& data, session::Session& session,
                                      common::pg::Executor& xdb) = 0;
  // The rows after the grid's processes; an empty RawJson for none.
  virtual common::Result<common::json::RawJson> AjaxExecuteProcesses(const RequestScope& rq,
                                                                     const GridRegionData& data,
                                                                     session::Session& session,
                                                                     common::pg::Executor& xdb) = 0;
  virtual common::Result<common::json::RawJson> SaveReportSettings(const RequestScope& rq, std::string_view region_id,
                                                                   session::Session& session,
                                                                   common::pg::Executor& xdb,
                                                                   const common::json::RawJson& report) = 0;
};

// The interactive report's part of REPORT_ACTION and DELETE_TA. Each works
// on the session's own working copy of the template `template_id` of region
// `region_id`.
class ReportActions {
 public:
  virtual ~ReportActions() = default;
  virtual common::Status SetSort(const RequestScope& rq, std::string_view template_id, session::Session& session,
                                 common::pg::Executor& xdb, std::string_view region_id,
                                 const ReportCondition& c) = 0;
  virtual common::Status Paginate(const RequestScope& rq, std::string_view template_id, session::Session& session,
                                  common::pg::Executor& xdb, std::string_view region_id,
                                  const ReportCondition& c) = 0;
  virtual common::Status SetColumns(const RequestScope& rq, std::string_view template_id,
                                    const std::vector<std::string>& columns, session::Session& session,
                                    std::string_view region_id, common::pg::Executor& xdb) = 0;
  virtual common::Status SetCondition(const RequestScope& rq, std::string_view template_id,
                                      session::Session& session, common::pg::Executor& xdb,
                                      std::string_view region_id, const ReportCondition& c) = 0;
  virtual common::Status SetTemplate(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                                     std::string_view region_id, std::string_view template_id,
                                     std::string_view name, bool is_public, std::string_view operation) = 0;
  virtual common::Status ChangeTemplate(const RequestScope& rq, std::string_view template_id,
                                        session::Session& session, common::pg::Executor& xdb,
                                        std::string_view region_id) = 0;
  // Removes the condition `uid` from this session's own working copy of the
  // region's current report, and from nothing else.
  virtual common::Status DeleteCondition(const RequestScope& rq, session::Session& session,
                                         common::pg::Executor& xdb, std::string_view region_id,
                                         std::string_view uid) = 0;
};

// The plugged-in units of one server (its Runtime's `actions`).
struct Plugins {
  std::shared_ptr<GridActions> grid;
  std::shared_ptr<ReportActions> report;
};

// Plug the data grid and the interactive report into `runtime`, at start-up,
// making its table when it has none.
void InstallGridActions(Runtime& runtime, std::shared_ptr<GridActions> grid);
void InstallReportActions(Runtime& runtime, std::shared_ptr<ReportActions> report);

}  // namespace muro::action
