/*
 * Loads the processes of a page at a process point, sorts them by sequence number, runs them and
 * folds their reports into one result. The loaders build Process objects from repository rows or
 * from the units plugged into the runtime, and PerformProcess treats them all alike through
 * GetSequence and Perform. Page and application processes share RunCode, which stores the outputs
 * of their code in the session, where processes later in the run find them. Repository reads go
 * through `xdb`, while the developers' code runs in the transaction of its own data source.
 */
#include "muro/pkg/process/process.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/core.h>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/process/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/sql/exec/executor.h"

namespace muro::process {
namespace {

// Page and application processes both pass this kind to the authorization check, so there only the
// id tells them apart.
constexpr const char* kComponentKind = "PROCESS";

// What page and application processes have in common: code run on a data
// source.
struct Code {
  std::string id;
  std::optional<std::string> name;
  // An absent code is run as an empty text, not skipped.
  std::optional<std::string> code;
  std::vector<std::string> input;
  std::vector<std::string> output;
  // A null counts as false: the work then stays in the open transaction of the data source.
  std::optional<bool> commit;
  std::optional<std::string> error_msg;
  int sequence = 0;
  int source_id = 0;
  std::optional<int64_t> auth_id;
  condition::Condition condition;
};

// Runs `c` for the session unless its scheme refuses or its condition is
// false; true when the code ran. `debug` says whether the decisions go to
// the debug log (page processes only).
common::Result<bool> RunCode(const RequestScope& rq, const Code& c, bool debug, session::Session& session,
                             common::pg::Executor& xdb) {
  // The transaction is begun before the decisions, so that it exists (with
  // its initialisation done) even when the code does not run.
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, c.source_id, session));

  // The scheme is asked before the condition, so a refused process never has its condition
  // evaluated. A refusal returns false and the run goes on, whereas an error in the check itself
  // ends the run.
  ASSIGN_OR_RETURN(authriz::Answer answer,
                   authriz::IsAuthorized(rq, c.auth_id, authriz::Component{c.id, kComponentKind}, session, xdb));
  if (!answer.authorized) {
    if (debug) diag::Detail(rq, "Authorization not passed. Not performing process: {}", c.name.value_or(""));
    return false;
  }
  // The condition is tested in the data source's transaction with the session values of this
  // moment, so it sees what earlier processes put there.
  ASSIGN_OR_RETURN(bool holds, c.condition.Check(rq, session.Values(), *tx));
  if (!holds) {
    if (debug) diag::Detail(rq, "Condition not passed. Not performing process: {}", c.name.value_or(""));
    return false;
  }
  if (debug) diag::Detail(rq, "Condition passed");

  exec::Options opt{.code = c.code.value_or(""), .input = c.input, .output = c.output};
  common::Result<std::map<std::string, std::string>> out =
      exec::GetExecutor(*tx, opt)->ExecuteProcess(rq, session.Values());
  if (!out) {
    // Only what a PostgreSQL server raised gives way to the developer's
    // message; connection and Oracle errors say more than it would.
    if (out.error().pg() != nullptr && c.error_msg) return common::Err(common::Error::New(*c.error_msg));
    return common::Err(out.error());
  }
  // Outputs reach the session only when the code succeeded, so a failed process leaves the session
  // values as they were before its code ran.
  for (auto& [name, value] : *out) session.Put(name, std::move(value));

  // The commit covers the data source's whole transaction, including uncommitted work of earlier
  // processes on the same source. The outputs are already in the session at this point, even if
  // the commit then fails.
  if (c.commit.value_or(false)) {
    RETURN_IF_ERROR(ds::CommitAndGoOn(rq.ctx, *rq.txs, c.source_id, session));
  }
  return true;
}

// A page process.
class StandartProc final : public Process {
 public:
  Code code;
  std::optional<bool> accept_modal;
  std::optional<std::string> success_msg;
  std::vector<std::string> modal_ret_items;

  int GetSequence() const override { return code.sequence; }

  common::Result<std::optional<ProcResult>> Perform(const RequestScope& rq, session::Session& session,
                                                    common::pg::Executor& xdb) override {
    diag::Detail(rq, "Process \"{}\"", code.name.value_or(""));
    ASSIGN_OR_RETURN(bool ran, RunCode(rq, code, true, session, xdb));
    // No result is not the same as an empty one: PerformProcess skips it, so the message and modal
    // flag of an earlier process stay in force.
    if (!ran) return std::optional<ProcResult>();
    return std::optional<ProcResult>(
        ProcResult{success_msg.value_or(""), accept_modal.value_or(false), modal_ret_items});
  }
};

// An application process: it runs like a page process but never reports.
class GlobalProc final : public Process {
 public:
  Code code;

  int GetSequence() const override { return code.sequence; }

  common::Result<std::optional<ProcResult>> Perform(const RequestScope& rq, session::Session& session,
                                                    common::pg::Executor& xdb) override {
    // Only an error is passed on. Whether the code ran or was held back makes no difference to the
    // caller.
    RETURN_IF_ERROR(RunCode(rq, code, false, session, xdb));
    return std::optional<ProcResult>();
  }
};

// A grid process: the grid runs it; it reports whether or not the grid had
// anything to do.
class GridProc final : public Process {
 public:
  // Each process shares ownership of the grid, so the grid lives at least as long as the processes
  // that call it.
  GridProc(std::shared_ptr<GridProcesses> grid, GridProcess p) : grid_(std::move(grid)), p_(std::move(p)) {}

  int GetSequence() const override { return p_.sequence; }

  common::Result<std::optional<ProcResult>> Perform(const RequestScope& rq, session::Session& session,
                                                    common::pg::Executor& xdb) override {
    // Authorization, condition and commit settings travel inside p_ to the grid; RunCode is not
    // involved for this kind.
    RETURN_IF_ERROR(grid_->ExecuteProcess(rq, p_, session, xdb));
    return std::optional<ProcResult>(
        ProcResult{p_.success_msg.value_or(""), p_.accept_modal.value_or(false), p_.modal_ret_items});
  }

 private:
  std::shared_ptr<GridProcesses> grid_;
  GridProcess p_;
};

// Lets the optional request name stand in a parameter list beside plain strings.
common::pg::Param Nullable(const std::optional<std::string>& v) { return v; }

// Gives null both when the request has no runtime and when nothing was ever plugged in, so callers
// need one test for the two cases. The pointer is borrowed from the runtime.
const Plugins* PluginsOf(const RequestScope& rq) {
  return rq.runtime == nullptr ? nullptr : rq.runtime->processes.get();
}

}  // namespace

// Columns are read by position, so the indexes must change together with the select list of
// kPageQuery. The statement takes the point before the request name, the reverse of the order
// here. One row that cannot be scanned fails the whole load.
common::Result<Processes> GetPageProcesses(const RequestScope& rq, std::string_view page_id,
                                           const std::optional<std::string>& request, std::string_view point,
                                           common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows,
                   MetaQuery(rq, xdb, kPageQuery, {std::string(page_id), std::string(point), Nullable(request)}));
  Processes out;
  out.reserve(static_cast<size_t>(rows.RowCount()));
  for (const common::pg::Row& row : rows) {
    auto p = std::make_unique<StandartProc>();
    Code& c = p->code;
    ASSIGN_OR_RETURN(c.id, common::pg::ScanText(row, 0));
    c.name = row.Get(1);
    c.code = row.Get(2);
    ASSIGN_OR_RETURN(c.input, common::pg::ScanTexts(row, 3));
    ASSIGN_OR_RETURN(c.output, common::pg::ScanTexts(row, 4));
    ASSIGN_OR_RETURN(p->accept_modal, common::pg::ScanOptBool(row, 5));
    p->success_msg = row.Get(6);
    c.error_msg = row.Get(7);
    // The condition takes the five columns 8 to 12, which is why `commit` is read from column 13.
    ASSIGN_OR_RETURN(c.condition, condition::ScanCondition(row, 8));
    ASSIGN_OR_RETURN(c.commit, common::pg::ScanOptBool(row, 13));
    ASSIGN_OR_RETURN(c.sequence, common::pg::ScanInt32(row, 14));
    ASSIGN_OR_RETURN(c.source_id, common::pg::ScanInt32(row, 15));
    ASSIGN_OR_RETURN(c.auth_id, common::pg::ScanOptInt64(row, 16));
    ASSIGN_OR_RETURN(p->modal_ret_items, common::pg::ScanTexts(row, 17));
    out.push_back(std::move(p));
  }
  return out;
}

common::Result<Processes> GetRestCalls(const RequestScope& rq, std::string_view page_id,
                                       const std::optional<std::string>& request, std::string_view point,
                                       common::pg::Executor& xdb) {
  const Plugins* plugins = PluginsOf(rq);
  // With no unit plugged in, the result is an empty list and no error, so a server without REST
  // calls runs its other processes normally.
  std::shared_ptr<RestCalls> rest = plugins == nullptr ? nullptr : plugins->rest;
  if (rest == nullptr) return Processes();
  return rest->GetRestCalls(rq, page_id, request, point, xdb);
}

// Takes no request name, unlike the other loaders, so grid processes are not selected by request
// here.
common::Result<Processes> GetGridProcesses(const RequestScope& rq, std::string_view page_id, std::string_view point,
                                           common::pg::Executor& xdb) {
  const Plugins* plugins = PluginsOf(rq);
  std::shared_ptr<GridProcesses> grid = plugins == nullptr ? nullptr : plugins->grid;
  if (grid == nullptr) return Processes();
  ASSIGN_OR_RETURN(std::vector<GridProcess> found, grid->GetGridPageProcesses(rq, page_id, point, xdb));
  Processes out;
  out.reserve(found.size());
  // The record is moved into its process, while the grid pointer is copied so that all of them
  // share one grid.
  for (GridProcess& p : found) out.push_back(std::make_unique<GridProc>(grid, std::move(p)));
  return out;
}

// Application processes belong to no page, so only the point and the request name select them.
// Their rows carry no modal flag, success message or returned items, so the columns after the
// outputs sit lower than in GetPageProcesses: the error message is at 5 and the condition at 6 to
// 10.
common::Result<Processes> GetAppProcesses(const RequestScope& rq, const std::optional<std::string>& request,
                                          std::string_view point, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, xdb, kAppQuery, {std::string(point), Nullable(request)}));
  Processes out;
  out.reserve(static_cast<size_t>(rows.RowCount()));
  for (const common::pg::Row& row : rows) {
    auto p = std::make_unique<GlobalProc>();
    Code& c = p->code;
    ASSIGN_OR_RETURN(c.id, common::pg::ScanText(row, 0));
    c.name = row.Get(1);
    c.code = row.Get(2);
    ASSIGN_OR_RETURN(c.input, common::pg::ScanTexts(row, 3));
    ASSIGN_OR_RETURN(c.output, common::pg::ScanTexts(row, 4));
    c.error_msg = row.Get(5);
    ASSIGN_OR_RETURN(c.condition, condition::ScanCondition(row, 6));
    ASSIGN_OR_RETURN(c.commit, common::pg::ScanOptBool(row, 11));
    ASSIGN_OR_RETURN(c.sequence, common::pg::ScanInt32(row, 12));
    ASSIGN_OR_RETURN(c.source_id, common::pg::ScanInt32(row, 13));
    ASSIGN_OR_RETURN(c.auth_id, common::pg::ScanOptInt64(row, 14));
    out.push_back(std::move(p));
  }
  return out;
}

// All four loads finish before the first process runs. A load error therefore means that nothing
// ran, and what a process changes cannot alter the list of this call.
common::Result<ProcResult> PerformProcess(const RequestScope& rq, std::string_view page_id, session::Session& session,
                                          std::string_view point, common::pg::Executor& xdb) {
  std::optional<std::string> request;
  // An empty REQUEST becomes an absent name, so the queries get no value instead of an empty text.
  if (std::string name = session.Get(session::kRequest); !name.empty()) request = std::move(name);
  diag::Detail(rq, "Process point:{}", point);
  if (request) diag::Detail(rq, "Process request: {}", *request);

  diag::Detail(rq, "> Fetching page processes");
  ASSIGN_OR_RETURN(Processes all, GetPageProcesses(rq, page_id, request, point, xdb));
  ASSIGN_OR_RETURN(Processes rest, GetRestCalls(rq, page_id, request, point, xdb));
  ASSIGN_OR_RETURN(Processes grid, GetGridProcesses(rq, page_id, point, xdb));
  diag::Detail(rq, "< Fetching processes");

  diag::Detail(rq, "> Fetching app processes");
  ASSIGN_OR_RETURN(Processes app, GetAppProcesses(rq, request, point, xdb));
  diag::Detail(rq, "< Fetching app processes");

  // Joined in this order because the stable sort below keeps it for equal numbers. With page
  // processes at 20 and 10, a REST call at 10 and an application process at 10, the run is page
  // 10, REST 10, application 10, page 20.
  for (Processes* more : {&rest, &grid, &app}) {
    for (auto& p : *more) all.push_back(std::move(p));
  }
  // Equal sequence numbers keep the joining order (page, REST, grid,
  // application), so that a run is repeatable.
  std::stable_sort(all.begin(), all.end(), [](const std::unique_ptr<Process>& a, const std::unique_ptr<Process>& b) {
    return a->GetSequence() < b->GetSequence();
  });

  diag::Detail(rq, "> Runing processes");
  ProcResult result;
  for (auto& p : all) {
    // The first error returns at once, so later processes do not run and the results merged so far
    // are dropped.
    ASSIGN_OR_RETURN(std::optional<ProcResult> r, p->Perform(rq, session, xdb));
    if (!r) continue;
    // If one process reports "Saved", true and P1_ID, and the next reports an empty message, false
    // and P1_NAME, the result is an empty message, false and both items.
    result.message = std::move(r->message);
    result.close_modal = r->close_modal;
    for (std::string& item : r->items) result.items.push_back(std::move(item));
  }
  diag::Detail(rq, "< Runing processes");
  return result;
}

// The first install of any kind creates the shared table, so the three functions can be called in
// any order. Each sets only its own slot, and a second call replaces the unit.
void InstallGridProcesses(Runtime& runtime, std::shared_ptr<GridProcesses> grid) {
  if (!runtime.processes) runtime.processes = std::make_shared<Plugins>();
  runtime.processes->grid = std::move(grid);
}

void InstallRestCalls(Runtime& runtime, std::shared_ptr<RestCalls> rest) {
  if (!runtime.processes) runtime.processes = std::make_shared<Plugins>();
  runtime.processes->rest = std::move(rest);
}

// The loaders and PerformProcess do not read this slot; it serves the intake of submitted grid
// rows, which has to come before the processes that work on them.
void InstallRegionData(Runtime& runtime, std::shared_ptr<RegionData> region_data) {
  if (!runtime.processes) runtime.processes = std::make_shared<Plugins>();
  runtime.processes->region_data = std::move(region_data);
}

}  // namespace muro::process
