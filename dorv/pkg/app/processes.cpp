/*
 * Loads application processes and saves them through the repository's procedures. Reading goes row
 * by row through one reader that assigns fields by column name, so the short list and the full
 * record share it. Writing starts from the twelve values both procedures have in common, then
 * appends the rest in the order of the statement's placeholders, which differs between creating
 * and updating.
 */
#include "dorv/pkg/app/processes.h"

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "dorv/pkg/app/metadata_statements.h"
#include "dorv/pkg/request/columns.h"

namespace dorv::app {
namespace {

using common::pg::Param;

// Fills the field of `column` (a column of app.t_app_processing); a column
// of no field is left alone.
common::Status ReadColumn(Process& p, std::string_view column, const columns::Text& v) {
  // A NULL in a plain string field becomes "", while the optional fields take the value as it is
  // and keep NULL apart from empty text.
  if (column == "id") {
    p.id = v.value_or("");
  } else if (column == "process_name") {
    p.name = v.value_or("");
  } else if (column == "process_seq") {
    ASSIGN_OR_RETURN(p.sequence, columns::NullableInt32(v, column));
  } else if (column == "request_name") {
    p.request = v;
  } else if (column == "process_type") {
    p.type = v.value_or("");
  } else if (column == "commit_tx") {
    ASSIGN_OR_RETURN(p.commit, columns::Bool(v, column));
  } else if (column == "error_message") {
    p.error = v;
  } else if (column == "process_code") {
    p.code = v;
  } else if (column == "input_parameters") {
    p.input = v;
  } else if (column == "output_parameters") {
    p.output = v;
  } else if (column == "condition_type") {
    p.cond_type = v;
  } else if (column == "condition_first") {
    p.cond_first = v;
  } else if (column == "condition_first_input") {
    p.cond_first_input = v;
  } else if (column == "condition_second") {
    p.cond_second = v;
  } else if (column == "id_source") {
    ASSIGN_OR_RETURN(p.source_id, columns::Int(v, column));
  }
  return common::Ok();
}

common::Result<Process> ReadProcess(const common::pg::Row& row) {
  Process p;
  const auto& cols = row.Columns();
  // Only the selected columns are assigned; the rest keep their defaults. A Process from
  // GetProcesses thus has no code, parameters or conditions, and passing it to UpdateProcess would
  // send NULL for them. Load it with GetProcess before changing it.
  for (int i = 0; i < row.ColumnCount(); ++i) RETURN_IF_ERROR(ReadColumn(p, cols[i].name, row.Get(i)));
  return p;
}

// An unset number is sent as NULL, while 0 is a value and is sent as "0".
Param Int32Param(const std::optional<int32_t>& n) {
  if (!n) return std::nullopt;
  return std::to_string(*n);
}

// The first twelve parameters, common to both procedures.
std::vector<Param> CommonParams(const Process& p) {
  // The position is the placeholder number: the sequence is $1 and the commit flag $12. The second
  // condition is not here because both procedures take it as their last placeholder, behind values
  // that differ.
  return {Int32Param(p.sequence),
          p.name,
          p.type,
          p.code,
          p.request,
          p.error,
          columns::SplitNullable(p.input),
          columns::SplitNullable(p.output),
          p.cond_type,
          p.cond_first,
          columns::SplitNullable(p.cond_first_input),
          columns::BoolParam(p.commit)};
}

}  // namespace

common::Result<std::vector<Process>> GetProcesses(const common::Context& ctx, common::pg::Executor& db) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, db.Query(ctx, kSelectProcesses));
  std::vector<Process> out;
  out.reserve(r.RowCount());
  for (const common::pg::Row& row : r) {
    ASSIGN_OR_RETURN(Process p, ReadProcess(row));
    out.push_back(std::move(p));
  }
  return out;
}

common::Result<Process> GetProcess(const common::Context& ctx, common::pg::Executor& db, std::string_view id) {
  // QueryRow makes a missing row an error, unlike GetItem, which answers with an empty record.
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kSelectProcess, {std::string(id)}));
  return ReadProcess(row);
}

common::Status CreateProcess(const common::Context& ctx, common::pg::Executor& db, const Process& p,
                             std::string_view user_name) {
  std::vector<Param> params = CommonParams(p);
  // Continues at $13 of kCreateProcess; the order of these pushes must follow the placeholders.
  params.push_back(columns::IntParam(p.source_id));
  params.push_back(std::string(user_name));
  params.push_back(p.cond_second);
  RETURN_IF_ERROR(db.Exec(ctx, kCreateProcess, params));
  return common::Ok();
}

common::Status UpdateProcess(const common::Context& ctx, common::pg::Executor& db, const Process& p,
                             std::string_view user_name) {
  std::vector<Param> params = CommonParams(p);
  // The id goes in as $13, ahead of the source id, as kUpdateProcess numbers them.
  params.push_back(p.id);
  params.push_back(columns::IntParam(p.source_id));
  params.push_back(std::string(user_name));
  params.push_back(p.cond_second);
  RETURN_IF_ERROR(db.Exec(ctx, kUpdateProcess, params));
  return common::Ok();
}

}  // namespace dorv::app
