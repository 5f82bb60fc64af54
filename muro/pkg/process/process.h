// Processes: the developers' server-side work of a page at a process point
// ("SHOW" when the page is shown, "PROCESS" when it is submitted, "AJAX" for
// the PROCESS action of the AJAX endpoint).
//
// PerformProcess gathers the processes of the page and point, runs them one
// after another in ascending sequence order inside the request's
// transactions and merges what they report:
//   - page processes (page.get_processings): developers' code with inputs
//     and outputs, a success message, a modal flag and returned items;
//   - REST-call processes of the page, from the REST-call unit plugged in
//     into the runtime (none without it);
//   - grid processes, from the data grid plugged into the runtime
//     (none without it);
//   - application processes (app.get_processings): developers' code that
//     reports nothing.
// Processes with equal sequence numbers run in the order of that list.
// The first failing process ends the call with its error; what processes
// with `commit` committed before it stays committed.
//
// Thread-safety: PerformProcess runs on the request's thread. The plugged-in
// units are set once at start-up, before the server serves.
//
//   ASSIGN_OR_RETURN(process::ProcResult r,
//                    process::PerformProcess(rq, session.Get(session::kPageId), session, process::kProcess, tx));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::process {

// Process points (ProcType), compared exactly.
inline constexpr std::string_view kShow = "SHOW";
inline constexpr std::string_view kProcess = "PROCESS";
inline constexpr std::string_view kAjax = "AJAX";

// What the processes of one call report together.
struct ProcResult {
  std::string message;             // the last reporting process's success message
  bool close_modal = false;        // whether the modal dialog closes
  std::vector<std::string> items;  // item names whose values go back to the browser
};

// One process of any kind.
class Process {
 public:
  virtual ~Process() = default;
  // The process's place in the run order (ascending).
  virtual int GetSequence() const = 0;
  // Runs the process for the session in the request's transactions. No
  // result (std::nullopt) when the process reports nothing: it did not run
  // (not authorized, condition false) or is of a kind that never reports.
  virtual common::Result<std::optional<ProcResult>> Perform(const RequestScope& rq, session::Session& session,
                                                            common::pg::Executor& xdb) = 0;
};

using Processes = std::vector<std::unique_ptr<Process>>;

// Runs every process of page `page_id` (UUID text) at `point` and merges
// their results: a reporting process's message and modal flag replace those
// before it (an empty message and false included), its items are appended.
// The request name is the session value REQUEST (none when empty). The
// result is never absent on success; it is empty when nothing reported.
common::Result<ProcResult> PerformProcess(const RequestScope& rq, std::string_view page_id, session::Session& session,
                                          std::string_view point, common::pg::Executor& xdb);

// The loaders, one per kind, each in the repository transaction `xdb`.
// `request` is the request name (std::nullopt: none).
common::Result<Processes> GetPageProcesses(const RequestScope& rq, std::string_view page_id,
                                           const std::optional<std::string>& request, std::string_view point,
                                           common::pg::Executor& xdb);
// The REST-call processes, from the runtime's unit; none without.
common::Result<Processes> GetRestCalls(const RequestScope& rq, std::string_view page_id,
                                       const std::optional<std::string>& request, std::string_view point,
                                       common::pg::Executor& xdb);
// The grid processes, from the runtime's grid; none without.
common::Result<Processes> GetGridProcesses(const RequestScope& rq, std::string_view page_id, std::string_view point,
                                           common::pg::Executor& xdb);
common::Result<Processes> GetAppProcesses(const RequestScope& rq, const std::optional<std::string>& request,
                                          std::string_view point, common::pg::Executor& xdb);

// One grid process: a row of dg.t_dg_processing. PerformProcess reads only
// `sequence`, `success_msg`, `accept_modal` and `modal_ret_items`, and hands
// the whole record back to the grid's ExecuteProcess.
struct GridProcess {
  std::string id;
  std::optional<std::string> name;
  std::optional<bool> accept_modal;  // the modal dialog closes after the submit
  std::optional<bool> commit;
  std::optional<std::string> success_msg;
  std::optional<std::string> error_msg;
  int sequence = 0;
  std::string region_id;  // the grid region's id
  std::optional<std::string> delete_code;
  std::vector<std::string> delete_input;
  std::vector<std::string> delete_output;
  std::optional<std::string> update_code;
  std::vector<std::string> update_input;
  std::vector<std::string> update_output;
  std::optional<std::string> insert_code;
  std::vector<std::string> insert_input;
  std::vector<std::string> insert_output;
  bool lost_update = false;
  bool lock_row = false;
  condition::Condition condition;
  std::optional<std::string> condition_scope;  // "ONCE", "EACH_ROW", anything else: no test
  std::optional<int64_t> auth_id;
  std::vector<std::string> modal_ret_items;
};

// What the data grid offers the processes of a page.
class GridProcesses {
 public:
  virtual ~GridProcesses() = default;
  // The grid processes of the page `page_id` (UUID text) at `point`, in no
  // particular order; a query or scan error unchanged.
  virtual common::Result<std::vector<GridProcess>> GetGridPageProcesses(const RequestScope& rq,
                                                                        std::string_view page_id,
                                                                        std::string_view point,
                                                                        common::pg::Executor& xdb) = 0;
  // Runs the process over the rows its grid received in this request (none:
  // nothing is done, no error).
  virtual common::Status ExecuteProcess(const RequestScope& rq, const GridProcess& process, session::Session& session,
                                        common::pg::Executor& xdb) = 0;
};

// What the REST-call unit offers: the REST-call processes of a page at a
// point for a request name, each a Process whose GetSequence is its
// sequence and whose Perform makes the call.
class RestCalls {
 public:
  virtual ~RestCalls() = default;
  virtual common::Result<Processes> GetRestCalls(const RequestScope& rq, std::string_view page_id,
                                                 const std::optional<std::string>& request, std::string_view point,
                                                 common::pg::Executor& xdb) = 0;
};

// What the data grid offers a submission: it takes the JSON of one grid's
// submitted rows (a field "regionData") into the session's per-region state
// for the validations and processes of this request. Without it a
// submission with grid rows fails.
class RegionData {
 public:
  virtual ~RegionData() = default;
  virtual common::Status ParseRegionData(const RequestScope& rq, std::string_view json, session::Session& session,
                                         common::pg::Executor& xdb) = 0;
};

// The units plugged into one server (its Runtime's `processes`), set at
// start-up; a null unit offers no processes (no rows, for `region_data`).
struct Plugins {
  std::shared_ptr<GridProcesses> grid;
  std::shared_ptr<RestCalls> rest;
  std::shared_ptr<RegionData> region_data;  // the data grid's submitted rows
};

// Plug the data grid's processes, the REST-call unit and the data grid's
// submitted rows into `runtime`, at start-up, making its table when it has
// none.
void InstallGridProcesses(Runtime& runtime, std::shared_ptr<GridProcesses> grid);
void InstallRestCalls(Runtime& runtime, std::shared_ptr<RestCalls> rest);
void InstallRegionData(Runtime& runtime, std::shared_ptr<RegionData> region_data);

}  // namespace muro::process
