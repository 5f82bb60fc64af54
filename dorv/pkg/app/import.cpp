#include "dorv/pkg/app/import.h"

#include <utility>
#include <vector>

#include "common/pg/pool.h"
#include "dorv/pkg/app/export_statements.h"

namespace dorv::app {

namespace {

// The script as the statement's only parameter, moved rather than copied:
// a script may be as large as the form allows.
std::vector<common::pg::Param> ScriptParam(std::string script) {
  std::vector<common::pg::Param> params;
  params.emplace_back(std::move(script));
  return params;
}

}  // namespace

common::Status RunScript(const common::Context& ctx, common::pg::Pool& pool, std::string script) {
  ASSIGN_OR_RETURN(common::pg::PooledConn conn, pool.Acquire(ctx));
  auto run = conn->Exec(ctx, kRunScript, ScriptParam(std::move(script)));
  // The script's session state must not reach the next user of the
  // connection. A reset that fails leaves a broken connection, which the
  // pool closes.
  (void)conn->ResetSession(ctx);
  if (!run) return common::Err(run.error());
  return common::Ok();
}

common::Status RunScript(const common::Context& ctx, common::pg::Executor& db, std::string script) {
  RETURN_IF_ERROR(db.Exec(ctx, kRunScript, ScriptParam(std::move(script))));
  return common::Ok();
}

}  // namespace dorv::app
