// The grid's report operations of the GRID action: a change of the grid's
// settings goes into the session's working copy of the report shown
// (SetReportSettings), and the user resets, saves, deletes or saves as a
// report (SaveReportSettings). Saved reports change only on a save.
//
// Ownership: an operation touches only reports of the action's region; a
// working copy is changed, reset, saved or deleted only by its own session,
// a private report only by its user, and the anonymous user "nobody" never
// saves, resets or deletes. The client's `baseID` and `type` never turn a
// working copy into a permanent report or re-point its base outside a save.
//
// Every operation runs on the request's repository transaction and never
// commits; after an error the request rolls the transaction back, so no part
// of a failed operation stays.
//
// Thread-safety: the functions keep no state; one request's records.
//
//   ASSIGN_OR_RETURN(GridReport copy, SetReportSettings(rq, region_id, session, xdb, std::move(report)));
#pragma once

#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "muro/pkg/region/grid/saved_reports.h"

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

// The messages the operations refuse with.
inline constexpr std::string_view kSessionViolation = "Session violation: changing report, that doesn't belong to user";
inline constexpr std::string_view kNotAuthenticated = "Not authenticated.";
inline constexpr std::string_view kCantResetPermanent = "Can't reset permanent template";
inline constexpr std::string_view kCantSavePrimary = "Can't save primary report";
inline constexpr std::string_view kCantDeletePrimary = "Can't delete primary report";

// Writes the settings of `report` (its row, then its column settings,
// filters and highlight rules, each by its `operation`) into the session's
// working copy, first making the copy when `report.id` names a primary or
// private report; makes the copy the session's current report and returns
// it as the grid emits it. A report id of no row is common::pg::NoRows().
common::Result<GridReport> SetReportSettings(const RequestScope& rq, std::string_view region_id,
                                             const session::Session& session, common::pg::Executor& xdb,
                                             GridReport report);

// Runs `report.operation` on the report `report.id`: "R" resets a working
// copy to its base, "U" saves it in place of its base, "D" deletes it, "I"
// saves it as a new report; any other operation changes nothing. Returns the
// region's reports the session may see, the current one marked.
common::Result<std::vector<GridReport>> SaveReportSettings(const RequestScope& rq, std::string_view region_id,
                                                           const session::Session& session, common::pg::Executor& xdb,
                                                           const GridReport& report);

// Copies the report `report_id` with its column settings, filters and
// highlight rules into a working copy of the session, based on the report.
common::Result<CopyResult> CopySavedReport(const RequestScope& rq, std::string_view report_id,
                                           const session::Session& session, common::pg::Executor& xdb);

// Deletes the report `report_id`: its filters, highlight rules, column
// settings, then its row; the first error stops.
common::Status DeleteSavedReport(const RequestScope& rq, std::string_view report_id, common::pg::Executor& xdb);

}  // namespace muro::region::grid
