// Running a developer's metadata script on the repository: an import, and
// the checkout, restore and rollback of the versioning routes.
//
// The script runs whole, once, as the repository routine export.run_script,
// which executes it as a role that may write the application's component
// tables only: builder users, sessions, tokens, working copies and debug
// rows are out of its reach, and it cannot take another role. The
// statements run as one unit; a failing one undoes the others, and a
// transaction command in the script fails the whole. The server's answer
// never holds the script: no notices come, and an error's message and
// detail are cut short (export.run_script_terse), so that a bad script of
// tens of MiB costs the builder little more than the script itself.
//
// Thread-safety: plain functions over a thread-safe pool.
//
//   RETURN_IF_ERROR(app::RunScript(ctx, pool, script));
#pragma once

#include <string>

#include "common/base/context.h"
#include "common/base/error.h"

namespace common::pg {
class Executor;
class Pool;
}  // namespace common::pg

namespace dorv::app {

// Runs `script` on a connection of `pool`. Whatever session state the
// script leaves (settings, temporary tables, prepared statements) is
// discarded before the connection goes back. The script is taken by value
// so that a caller done with it moves it in: it goes to the database as it
// is, without a copy.
common::Status RunScript(const common::Context& ctx, common::pg::Pool& pool, std::string script);

// Runs `script` on `db` (a transaction of the caller, say), as the above
// but without the reset: the caller resets the connection's session
// (Conn::ResetSession) once the transaction has ended.
common::Status RunScript(const common::Context& ctx, common::pg::Executor& db, std::string script);

}  // namespace dorv::app
