#include "dorv/pkg/app/import.h"

#include "common/pg/pool.h"
#include "dorv/pkg/app/export_statements.h"

namespace dorv::app {

common::Status RunScript(const common::Context& ctx, common::pg::Pool& pool, const std::string& script) {
  ASSIGN_OR_RETURN(common::pg::PooledConn conn, pool.Acquire(ctx));
  auto run = conn->Exec(ctx, kRunScript, {script});
  // The script's session state must not reach the next user of the
  // connection. A reset that fails leaves a broken connection, which the
  // pool closes.
  (void)conn->Exec(ctx, kDiscardAll);
  if (!run) return common::Err(run.error());
  return common::Ok();
}

common::Status RunScript(const common::Context& ctx, common::pg::Executor& db, const std::string& script) {
  RETURN_IF_ERROR(db.Exec(ctx, kRunScript, {script}));
  return common::Ok();
}

}  // namespace dorv::app
