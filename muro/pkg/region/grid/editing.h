// Editing the rows of a data grid: the developers' grid processes
// (dg.t_dg_processing) run over the rows submitted in this request, one
// statement per row on the grid's data source, deleted rows first, then
// inserted, then updated; and the grid validations over the inserted and
// updated rows.
//
// Before the first process of a request, every submitted row is checked
// once, on its values as submitted: an updated row's read-only cells must
// come back with the checksums they were shown with, and, when a process of
// the grid asks for it, the row is locked (FOR UPDATE NOWAIT on the key
// re-select) and its version compared with the row's current state. The key
// values bound to the code are always the row's own, never session values
// of the same name, and so are the values of the columns the session may
// not write: its read-only columns, and the columns their schemes refuse
// (bound as none). Nothing is committed here: an error leaves the request
// to roll back, so nothing of a failed submit stays written.
//
// Thread-safety: on the request's thread, in its transactions.
//
//   ASSIGN_OR_RETURN(std::optional<GridData> rows, AjaxExecuteProcesses(rq, data, session, xdb));
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "muro/pkg/process/process.h"
#include "muro/pkg/region/grid/grid_data.h"
#include "muro/pkg/validation/validation.h"

namespace muro::region::grid {

common::Result<std::vector<process::GridProcess>> GetGridProcesses(const RequestScope& rq,
                                                                   std::string_view region_id,
                                                                   common::pg::Executor& xdb);
common::Result<std::vector<process::GridProcess>> GetGridPageProcesses(const RequestScope& rq,
                                                                       std::string_view page_id,
                                                                       std::string_view point,
                                                                       common::pg::Executor& xdb);

// Runs every process of the grid over its submitted rows and answers the
// remaining rows fetched again by key; none when the grid received no rows
// in this request. "Region data is corrupted", "Tried to edit non-editable
// grid", and the errors of ExecuteProcess.
common::Result<std::optional<GridData>> AjaxExecuteProcesses(const RequestScope& rq, const RegionData& data,
                                                             session::Session& session, common::pg::Executor& xdb);

// Runs one process over the submitted rows of its grid (none: nothing).
// "Operation not allowed for row" for a changed read-only cell, "Current
// version of row has changed in database since user initiated process",
// "Process returned N arguments, while expecting M", the database's errors.
common::Status ExecuteProcess(const RequestScope& rq, const process::GridProcess& p, session::Session& session,
                              common::pg::Executor& xdb);

// One grid validation over the inserted and updated rows of its grid.
common::Result<std::vector<validation::GridValidationError>> Validate(const RequestScope& rq,
                                                                      const validation::GridValidation& v,
                                                                      session::Session& session,
                                                                      common::pg::Executor& xdb);

}  // namespace muro::region::grid
