/*
 * Bridges the server's generic hooks and the grid's free functions, by one object that implements
 * three interfaces. JSON bodies are decoded into the grid's own types, the function of the same
 * name in namespace grid does the work, and its result goes back encoded as raw JSON. A failed
 * decode, call or encode returns its error at once, so a body that does not parse never reaches
 * the session or the database. State lives in the session and executor passed to each call, not in
 * the object.
 */
#include "muro/pkg/region/grid/plugin.h"

#include <memory>
#include <utility>

#include "common/json/json.h"
#include "muro/pkg/action/action.h"
#include "muro/pkg/process/process.h"
#include "muro/pkg/region/grid/editing.h"
#include "muro/pkg/region/grid/export.h"
#include "muro/pkg/region/grid/grid_data.h"
#include "muro/pkg/region/grid/report_settings.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/validation/validation.h"

namespace muro::region::grid {
namespace {

// Fills the aggregate by position, so the order here must follow the field order of the grid's
// RegionData. The source is const, so the submitted rows are copied.
RegionData PluginRegionData(const action::GridRegionData& d) {
  return RegionData{d.region_id, d.report_id, d.ajax_columns, d.values};
}

// Moves the encoded text into the RawJson. The error of a failed encode is passed on in place of a
// partial text.
template <class T>
common::Result<common::json::RawJson> Encoded(const T& v) {
  ASSIGN_OR_RETURN(std::string text, common::json::Encode(v));
  return common::json::RawJson{std::move(text)};
}

// The methods share their names with the free functions they call, so each call needs the grid::
// prefix: without it, name lookup would stop at the member. RegionData needs it too, because
// inside this class the plain name means the base class process::RegionData.
class Unit final : public process::RegionData, public process::GridProcesses, public action::GridActions {
 public:
  common::Status ParseRegionData(const RequestScope& rq, std::string_view json, session::Session& session,
                                 common::pg::Executor& xdb) override {
    grid::RegionData data;
    // Decoding comes first, so malformed JSON fails before InitMetaData can change the session.
    RETURN_IF_ERROR(common::json::Decode(json, data));
    return grid::InitMetaData(rq, data, session, xdb);
  }

  common::Result<std::vector<process::GridProcess>> GetGridPageProcesses(const RequestScope& rq,
                                                                         std::string_view page_id,
                                                                         std::string_view point,
                                                                         common::pg::Executor& xdb) override {
    return grid::GetGridPageProcesses(rq, page_id, point, xdb);
  }

  common::Status ExecuteProcess(const RequestScope& rq, const process::GridProcess& p, session::Session& session,
                                common::pg::Executor& xdb) override {
    return grid::ExecuteProcess(rq, p, session, xdb);
  }

  common::Result<common::json::RawJson> SetReportSettings(const RequestScope& rq, std::string_view region_id,
                                                          session::Session& session, common::pg::Executor& xdb,
                                                          const common::json::RawJson& body) override {
    GridReport report;
    RETURN_IF_ERROR(common::json::Decode(body.text, report));
    // The reply is built from the report the call returns, not from the submitted one, which has
    // been moved from by then.
    ASSIGN_OR_RETURN(GridReport changed, grid::SetReportSettings(rq, region_id, session, xdb, std::move(report)));
    return Encoded(changed);
  }
  common::Result<common::json::RawJson> SaveReportSettings(const RequestScope& rq, std::string_view region_id,
                                                           session::Session& session, common::pg::Executor& xdb,
                                                           const common::json::RawJson& body) override {
    GridReport report;
    RETURN_IF_ERROR(common::json::Decode(body.text, report));
    // Unlike SetReportSettings, which answers with one report, this answers with a list of
    // reports.
    ASSIGN_OR_RETURN(std::vector<GridReport> reports, grid::SaveReportSettings(rq, region_id, session, xdb, report));
    return Encoded(reports);
  }

  // The flag for more data is part of the interface but is not passed on: first_row and max_rows
  // alone describe the page that is asked for.
  common::Result<common::json::RawJson> AjaxFetchData(const RequestScope& rq, const action::GridRegionData& data,
                                                      int64_t first_row, int64_t max_rows, bool /*more_data*/,
                                                      session::Session& session,
                                                      common::pg::Executor& xdb) override {
    ASSIGN_OR_RETURN(GridData rows, grid::AjaxFetchData(rq, PluginRegionData(data), first_row, max_rows, session, xdb));
    ASSIGN_OR_RETURN(std::string text, common::json::Encode(rows));
    return common::json::RawJson{std::move(text)};
  }

  common::Status InitMetaData(const RequestScope& rq, const action::GridRegionData& data, session::Session& session,
                              common::pg::Executor& xdb) override {
    return grid::InitMetaData(rq, PluginRegionData(data), session, xdb);
  }

  common::Result<common::json::RawJson> AjaxExecuteProcesses(const RequestScope& rq,
                                                             const action::GridRegionData& data,
                                                             session::Session& session,
                                                             common::pg::Executor& xdb) override {
    ASSIGN_OR_RETURN(std::optional<GridData> rows,
                     grid::AjaxExecuteProcesses(rq, PluginRegionData(data), session, xdb));
    // Having no rows to send back is a success, not an error: it gives a default RawJson, which a
    // caller can tell from an encoded set of rows.
    if (!rows) return common::json::RawJson{};
    ASSIGN_OR_RETURN(std::string text, common::json::Encode(*rows));
    return common::json::RawJson{std::move(text)};
  }
};

}  // namespace

// One Unit serves three hooks, its shared pointer converting to each base class. Validation takes
// a plain function and exports take an object of their own.
void InstallGrid(Runtime& runtime) {
  auto unit = std::make_shared<Unit>();
  process::InstallRegionData(runtime, unit);
  process::InstallGridProcesses(runtime, unit);
  validation::InstallGridValidate(runtime, &Validate);
  action::InstallGridActions(runtime, unit);
  download::InstallGridExports(runtime, std::make_shared<GridExporter>());
}

}  // namespace muro::region::grid
