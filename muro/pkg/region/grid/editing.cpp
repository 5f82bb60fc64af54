/*
 * Runs the processes and validations of a grid over the rows a request submitted, which sit as
 * GridMeta in the session. ExecuteProcess asks for authorization and checks the process's
 * condition, has CheckRows examine the rows once per request, then splits them by status and runs
 * the delete, insert and update code through Execute in the data source's transaction. Outputs
 * flow back into the row or the session, where later code finds them. AjaxExecuteProcesses runs a
 * grid's processes in sequence and fetches rows again by key; Validate collects messages and works
 * on copies of the row values.
 */
#include "muro/pkg/region/grid/editing.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/region/grid/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/sql/query/bind_scan.h"
#include "muro/pkg/utils/rows.h"

namespace muro::region::grid {
namespace {

using common::datasource::Bind;

// The size given to each in-out bind of an Oracle block, which has to hold the value coming back
// and not just the one sent.
constexpr size_t kOutSize = 32767;

// Turns one metadata row into a process; the first column that can't be read ends the scan with
// its error. Ask for with_modal only when the query selects modal_return_params. GetGridProcesses
// doesn't, so its processes have no modal_ret_items.
common::Result<process::GridProcess> ScanProcess(const common::pg::Row& row, bool with_modal) {
  process::GridProcess p;
  ASSIGN_OR_RETURN(p.id, common::pg::ScanText(row, "id"));
  ASSIGN_OR_RETURN(p.region_id, common::pg::ScanText(row, "id_region"));
  ASSIGN_OR_RETURN(p.sequence, common::pg::ScanInt32(row, "process_seq"));
  ASSIGN_OR_RETURN(p.name, common::pg::ScanOptText(row, "process_name"));
  ASSIGN_OR_RETURN(p.success_msg, common::pg::ScanOptText(row, "success_message"));
  ASSIGN_OR_RETURN(p.error_msg, common::pg::ScanOptText(row, "error_message"));
  ASSIGN_OR_RETURN(p.delete_code, common::pg::ScanOptText(row, "delete_code"));
  ASSIGN_OR_RETURN(p.delete_input, common::pg::ScanTexts(row, "delete_input"));
  ASSIGN_OR_RETURN(p.delete_output, common::pg::ScanTexts(row, "delete_output"));
  ASSIGN_OR_RETURN(p.insert_code, common::pg::ScanOptText(row, "insert_code"));
  ASSIGN_OR_RETURN(p.insert_input, common::pg::ScanTexts(row, "insert_input"));
  ASSIGN_OR_RETURN(p.insert_output, common::pg::ScanTexts(row, "insert_output"));
  ASSIGN_OR_RETURN(p.update_code, common::pg::ScanOptText(row, "update_code"));
  ASSIGN_OR_RETURN(p.update_input, common::pg::ScanTexts(row, "update_input"));
  ASSIGN_OR_RETURN(p.update_output, common::pg::ScanTexts(row, "update_output"));
  ASSIGN_OR_RETURN(p.lost_update, common::pg::ScanBool(row, "lost_update"));
  ASSIGN_OR_RETURN(p.lock_row, common::pg::ScanBool(row, "lock_row"));
  ASSIGN_OR_RETURN(p.accept_modal, common::pg::ScanOptBool(row, "accept_modal"));
  ASSIGN_OR_RETURN(p.commit, common::pg::ScanOptBool(row, "commit_tx"));
  ASSIGN_OR_RETURN(p.condition, condition::ScanCondition(row, "condition_"));
  ASSIGN_OR_RETURN(p.condition_scope, common::pg::ScanOptText(row, "condition_scope"));
  ASSIGN_OR_RETURN(p.auth_id, common::pg::ScanOptInt64(row, "id_auth"));
  if (with_modal) {
    ASSIGN_OR_RETURN(p.modal_ret_items, common::pg::ScanTexts(row, "modal_return_params"));
  }
  return p;
}

// Keeps the order in which the query returns the rows. One unreadable row fails the whole read, so
// a caller doesn't run a partial set of processes.
common::Result<std::vector<process::GridProcess>> ReadProcesses(const RequestScope& rq, common::pg::StaticText sql,
                                                                const std::vector<std::optional<std::string>>& args,
                                                                bool with_modal, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, xdb, sql, args));
  std::vector<process::GridProcess> out;
  for (const common::pg::Row& row : rows) {
    ASSIGN_OR_RETURN(process::GridProcess p, ScanProcess(row, with_modal));
    out.push_back(std::move(p));
  }
  return out;
}

// The grid metadata of `region_id`, null when the grid received nothing in
// this request.
common::Result<GridMeta*> SubmittedMeta(const session::Session& session, const std::string& region_id) {
  auto it = session.region_data.find(region_id);
  // A missing entry and a null one both mean that nothing was submitted. An entry of another type
  // is an error instead, because skipping it would silently drop edits.
  if (it == session.region_data.end() || it->second == nullptr) return static_cast<GridMeta*>(nullptr);
  auto* meta = dynamic_cast<GridMeta*>(it->second.get());
  if (meta == nullptr) return common::Err("Region data is corrupted");
  return meta;
}

// The names whose bind value is the row's own, never a session value: the
// columns the session may not write (read-only or refused by their
// schemes, which the row holds no value of) and the key columns.
std::set<std::string> RowOwnedNames(const GridMeta& meta) {
  // Starts from the refused names and adds key and read-only columns, so a name that falls under
  // several rules is held once.
  std::set<std::string> out = meta.refused;
  for (const Column& c : meta.cols) {
    if (c.primary_key.value_or(false) || c.read_only) out.insert(c.name.value_or(""));
  }
  return out;
}

// The values the code sees for a row: the row's values with every session
// value written over them but those of the names the row owns.
std::map<std::string, std::string> BindValues(const std::set<std::string>& owned, const Row& row,
                                              const std::map<std::string, std::string>& session_values) {
  // With SAL=5 in the row and SAL=7 in the session the code sees 7, but 5 if the row owns SAL. An
  // owned name that the row has no value for stays absent, so the session's value doesn't slip in;
  // RunPg then binds NULL and RunOra the empty text.
  std::map<std::string, std::string> out = row.values;
  for (const auto& [k, v] : session_values) {
    if (!owned.contains(k)) out[k] = v;
  }
  return out;
}

// The row's current state in the source, selected by its submitted key.
common::Result<std::vector<Row>> SelectSourceRows(const RequestScope& rq, const GridMeta& meta, bool lock,
                                                  session::Session& session, const Row& row) {
  PrimaryKey k;
  for (const Column& c : meta.cols) {
    if (!c.primary_key.value_or(false)) continue;
    auto it = row.values.find(c.name.value_or(""));
    // A key column the row lacks goes in as the empty text rather than being left out, since a
    // shorter key could match more rows than the one meant.
    k.values[c.name.value_or("")] = it == row.values.end() ? "" : it->second;
  }
  FetchOptions opts;
  ASSIGN_OR_RETURN(opts.source, SourceQuery(rq, meta.reg_attr, session));
  opts.input = meta.reg_attr.input;
  opts.cols = meta.cols;  // never the lookup columns: the lock needs a plain select
  opts.source_id = meta.reg_attr.source_id;
  opts.pks = {std::move(k)};
  opts.for_update = lock;
  return GetData(rq, session, opts);
}

// The checks of the submitted rows that run once, before the first process
// of the request, on the values as submitted.
common::Status CheckRows(const RequestScope& rq, GridMeta& meta, session::Session& session,
                         common::pg::Executor& xdb) {
  if (meta.rows_checked) return common::Ok();
  for (const Row& row : meta.grid_rows) {
    if (row.status != "U") continue;
    for (const Column& c : meta.cols) {
      if (!c.read_only) continue;
      const std::string name = c.name.value_or("");
      auto cs_it = row.cell_checksums.find(name);
      auto v_it = row.values.find(name);
      const std::string want = CellChecksum(meta, name, row.key_text, v_it == row.values.end() ? "" : v_it->second,
                                            session);
      // A missing checksum or one of the wrong length is refused before any comparison; want
      // serves here only for its length.
      if (cs_it == row.cell_checksums.end() || cs_it->second.size() != want.size()) {
        return common::Err("Operation not allowed for row");
      }
      // The checked text holds the region, the column name, the row key and the value, so a
      // changed read-only value no longer fits its checksum, nor does a checksum moved over from
      // another cell. An absent value counts as the empty text.
      common::Result<bool> ok =
          cs::CheckHexEncoded(LengthPrefixed({meta.reg_attr.region_id, name, row.key_text,
                                              v_it == row.values.end() ? "" : v_it->second}),
                              cs_it->second, session.salt);
      // A check that fails to run is treated like a mismatch, so an unreadable checksum also stops
      // the request.
      if (!ok || !*ok) return common::Err("Operation not allowed for row");
    }
  }
  ASSIGN_OR_RETURN(std::vector<process::GridProcess> procs, GetGridProcesses(rq, meta.reg_attr.region_id, xdb));
  bool lock = false;
  bool compare = false;
  // The flags are merged over all the grid's processes because the rows are examined once for all
  // of them. If one process asks for lock_row and another for lost_update, every updated or
  // deleted row is both locked and compared.
  for (const process::GridProcess& p : procs) {
    lock = lock || p.lock_row;
    compare = compare || p.lost_update;
  }
  // With neither flag set the source isn't read at all; otherwise each updated or deleted row
  // costs one select.
  if (lock || compare) {
    for (const Row& row : meta.grid_rows) {
      // Inserted rows have nothing to lock or compare.
      if (row.status != "U" && row.status != "D") continue;
      ASSIGN_OR_RETURN(std::vector<Row> current, SelectSourceRows(rq, meta, lock, session, row));
      // For locking alone the select itself was the whole job, and its result isn't needed.
      if (!compare) continue;
      for (const Row& cur : current) {
        if (!CheckRowVersion(row.version_cs, meta, session, cur.values)) {
          return common::Err("Current version of row has changed in database since user initiated process");
        }
      }
    }
  }
  // Set only after every check has passed. An early return with an error leaves it false, so
  // another call would check again.
  meta.rows_checked = true;
  return common::Ok();
}

// Writes an output back: into the row when it is one of its columns, else
// into the session.
void WriteBack(Row& row, session::Session& session, const std::string& name, const common::datasource::Text& v,
               const std::string& type_name) {
  // A NULL output leaves the earlier value of the row or session in place.
  if (!v) return;
  std::string text = utils::ToString(v, type_name);
  // Looks the name up without adding it: a row's set of values doesn't grow through outputs, and a
  // name it doesn't hold becomes a session value.
  if (auto it = row.values.find(name); it != row.values.end()) {
    it->second = std::move(text);
  } else {
    session.Put(name, std::move(text));
  }
}

// One of a process's three pieces of code with its bind names. For PostgreSQL the order of both
// lists counts: input follows the placeholders and output the result columns. Oracle binds by name
// and uses neither list.
struct Code {
  std::optional<std::string> code;
  std::vector<std::string> input;
  std::vector<std::string> output;
};

common::Status RunPg(const RequestScope& rq, ds::Tx& tx, const Code& code, Row& row,
                     const std::map<std::string, std::string>& values, session::Session& session) {
  std::vector<Bind> binds;
  for (const std::string& name : code.input) {
    auto it = values.find(name);
    // Missing and empty values are both bound as NULL, so a cleared number or date field doesn't
    // reach PostgreSQL as an empty text it can't convert.
    binds.push_back(Bind::In(it == values.end() || it->second.empty() ? std::nullopt : std::optional(it->second)));
  }
  ASSIGN_OR_RETURN(common::datasource::Rows rows, tx.Query(rq.ctx, *code.code, binds));
  // Outputs are matched by position, so too few columns is an error, while extra columns are
  // ignored. Code without outputs may return anything.
  if (!code.output.empty() && rows.columns.size() < code.output.size()) {
    return common::Errf("Process returned {} arguments, while expecting {}", rows.columns.size(), code.output.size());
  }
  // If the code returns several rows, they are written in turn and the last value that isn't NULL
  // stays. If it returns none, nothing changes.
  for (const auto& r : rows.rows) {
    for (size_t k = 0; k < code.output.size() && k < r.size(); ++k) {
      WriteBack(row, session, code.output[k], r[k], rows.type_names[k]);
    }
  }
  return common::Ok();
}

// Each name found in the code is bound both in and out, so an assignment to a bind in the block is
// enough to return a value.
common::Status RunOra(const RequestScope& rq, ds::Tx& tx, const Code& code, const std::vector<std::string>& names,
                      Row& row, const std::map<std::string, std::string>& values, session::Session& session) {
  std::vector<Bind> binds;
  for (const std::string& name : names) {
    auto it = values.find(name);
    binds.push_back(Bind::InOut(name, it == values.end() ? "" : it->second, kOutSize));
  }
  // The code must end its last statement with its own semicolon: "p(:ID);" becomes "begin p(:ID);
  // end;", while "p(:ID)" would not parse.
  const std::string block = fmt::format("begin {} end;", *code.code);
  ASSIGN_OR_RETURN(int64_t affected, tx.Exec(rq.ctx, block, binds));
  (void)affected;
  // Goes over all binds, including those the block only read, so a session value bound under the
  // name of a row's column ends up in that row.
  for (const Bind& b : binds) WriteBack(row, session, b.name, b.value, "VARCHAR2");
  return common::Ok();
}

// Runs one piece of code for each of the given rows in turn and stops at the first error. A
// process without code for this status, or a submit without such rows, counts as success.
common::Status Execute(const RequestScope& rq, const process::GridProcess& p, const Code& code,
                       const std::vector<Row*>& rows, GridMeta& meta, session::Session& session, ds::Tx& tx) {
  if (!code.code || rows.empty()) return common::Ok();
  // Read once before the loop: what one row's code puts into the session is not among the values
  // of the rows after it, but the next call of Execute sees it.
  const std::map<std::string, std::string> session_values = session.Values();
  const std::set<std::string> owned = RowOwnedNames(meta);
  const bool oracle = tx.Type() == "oracle";
  // The names depend only on the code, so one parse serves all rows.
  std::vector<std::string> names = oracle ? query::OracleBindNames(*code.code) : std::vector<std::string>();
  for (Row* row : rows) {
    std::map<std::string, std::string> values = BindValues(owned, *row, session_values);
    if (p.condition_scope.value_or("") == "ROW") {
      // Judged on the same merged values the code would bind; a false condition skips this row
      // only.
      ASSIGN_OR_RETURN(bool pass, p.condition.Check(rq, values, tx));
      if (!pass) continue;
    }
    if (oracle) {
      RETURN_IF_ERROR(RunOra(rq, tx, code, names, *row, values, session));
    } else {
      RETURN_IF_ERROR(RunPg(rq, tx, code, *row, values, session));
    }
  }
  return common::Ok();
}

}  // namespace

common::Result<std::vector<process::GridProcess>> GetGridProcesses(const RequestScope& rq,
                                                                   std::string_view region_id,
                                                                   common::pg::Executor& xdb) {
  return ReadProcesses(rq, kGridProcesses, {std::string(region_id)}, false, xdb);
}

common::Result<std::vector<process::GridProcess>> GetGridPageProcesses(const RequestScope& rq,
                                                                       std::string_view page_id,
                                                                       std::string_view point,
                                                                       common::pg::Executor& xdb) {
  return ReadProcesses(rq, kGridPageProcesses, {std::string(page_id), std::string(point)}, true, xdb);
}

// Returns Ok both when the process ran and when it was skipped, be it for lack of submitted rows,
// of authorization or of a met condition. A caller can't tell these apart from the status.
common::Status ExecuteProcess(const RequestScope& rq, const process::GridProcess& p, session::Session& session,
                              common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(GridMeta * meta, SubmittedMeta(session, p.region_id));
  if (meta == nullptr) return common::Ok();
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, meta->reg_attr.source_id, session));
  ASSIGN_OR_RETURN(authriz::Answer a,
                   authriz::IsAuthorized(rq, p.auth_id, authriz::Component{p.id, "PROCESS"}, session, xdb));
  if (!a.authorized) return common::Ok();
  if (p.condition_scope.value_or("") == "ONCE") {
    // Only session values are passed, as no single row is at hand; a false answer skips the
    // process for all rows.
    ASSIGN_OR_RETURN(bool pass, p.condition.Check(rq, session.Values(), *tx));
    if (!pass) return common::Ok();
  }
  RETURN_IF_ERROR(CheckRows(rq, *meta, session, xdb));
  // These point into meta->grid_rows so that outputs land in the submitted rows themselves. The
  // vector must not grow or be reordered until the last Execute is done.
  std::vector<Row*> deleted, inserted, updated;
  for (Row& row : meta->grid_rows) {
    if (row.status == "D") deleted.push_back(&row);
    if (row.status == "I") inserted.push_back(&row);
    if (row.status == "U") updated.push_back(&row);
  }
  // Deletes go first, so an inserted row can take over a unique value that a deleted row of the
  // same submit gives up.
  RETURN_IF_ERROR(Execute(rq, p, {p.delete_code, p.delete_input, p.delete_output}, deleted, *meta, session, *tx));
  RETURN_IF_ERROR(Execute(rq, p, {p.insert_code, p.insert_input, p.insert_output}, inserted, *meta, session, *tx));
  RETURN_IF_ERROR(Execute(rq, p, {p.update_code, p.update_input, p.update_output}, updated, *meta, session, *tx));
  return common::Ok();
}

// Gives nullopt when the grid received nothing, an empty GridData when there are no keys to fetch,
// and otherwise the rows as they stand after the processes.
common::Result<std::optional<GridData>> AjaxExecuteProcesses(const RequestScope& rq, const RegionData& data,
                                                             session::Session& session, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(GridMeta * meta, SubmittedMeta(session, data.region_id));
  if (meta == nullptr) return std::optional<GridData>();
  if (!meta->grid_attr.editable.value_or(false)) return common::Err("Tried to edit non-editable grid");
  ASSIGN_OR_RETURN(std::vector<process::GridProcess> procs, GetGridProcesses(rq, data.region_id, xdb));
  // Stable, so processes with equal sequence numbers keep the order of the query.
  std::stable_sort(procs.begin(), procs.end(),
                   [](const process::GridProcess& a, const process::GridProcess& b) { return a.sequence < b.sequence; });
  // Done ahead of the loop, so the rows are examined even if every process turns out to be
  // skipped; the calls inside ExecuteProcess then return at once.
  RETURN_IF_ERROR(CheckRows(rq, *meta, session, xdb));
  for (const process::GridProcess& p : procs) RETURN_IF_ERROR(ExecuteProcess(rq, p, session, xdb));
  // Asked for only after the processes have run, since their outputs may have changed values in
  // the rows.
  ASSIGN_OR_RETURN(std::vector<PrimaryKey> keys, GetPrimaryKeysToFetch(data.region_id, session));
  if (keys.empty()) return std::optional<GridData>(GridData{});
  ASSIGN_OR_RETURN(GridData rows, FetchData(rq, data.region_id, 0, 0, std::move(keys), session, xdb));
  return std::optional<GridData>(std::move(rows));
}

common::Result<std::vector<validation::GridValidationError>> Validate(const RequestScope& rq,
                                                                      const validation::GridValidation& v,
                                                                      session::Session& session,
                                                                      common::pg::Executor& xdb) {
  std::vector<validation::GridValidationError> out;
  ASSIGN_OR_RETURN(GridMeta * meta, SubmittedMeta(session, v.region_id));
  if (meta == nullptr) return out;
  ASSIGN_OR_RETURN(authriz::Answer a,
                   authriz::IsAuthorized(rq, v.auth_id, authriz::Component{v.id, "VALIDATION"}, session, xdb));
  // A validation the user isn't authorized for is skipped and reports no errors, the same result
  // as one that passed.
  if (!a.authorized) return out;
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, meta->reg_attr.source_id, session));
  const std::map<std::string, std::string> session_values = session.Values();
  const std::string scope = v.condition_scope.value_or("");
  if (scope == "ONCE") {
    ASSIGN_OR_RETURN(bool pass, v.condition.Check(rq, session_values, *tx));
    if (!pass) return out;
  }
  for (const Row& row : meta->grid_rows) {
    if (row.status != "I" && row.status != "U") continue;
    std::map<std::string, std::string> values = row.values;
    for (const auto& [k, val] : session_values) values[k] = val;
    // The per-row scope is spelled "EACH_ROW" for validations, while Execute looks for "ROW" in a
    // process.
    if (scope == "EACH_ROW") {
      ASSIGN_OR_RETURN(bool pass, v.condition.Check(rq, values, *tx));
      if (!pass) continue;
    }
    ASSIGN_OR_RETURN(validator::ValidateResult r, v.validator.Validate(rq, values, *tx));
    if (r.passed) continue;
    // Failures are gathered over all rows instead of stopping at the first; record_id ties each
    // message to its row, and the column id is empty when the validation names no column.
    out.push_back({r.message, meta->reg_attr.region_id, v.column_id.value_or(""), row.record_id});
  }
  return out;
}

}  // namespace muro::region::grid
