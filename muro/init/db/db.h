// Opening the runtime's pools: the repository pool and one pool per data
// source.
//
// Thread-safety: called during start-up.
//
//   ASSIGN_OR_RETURN(auto xdb, OpenXDB(common::config::Config::FromSettings(conf.dorv, true)));
//   ASSIGN_OR_RETURN(auto pool, Open(common::config::Config::FromSettings(entry)));
#pragma once

#include <memory>
#include <string>

#include "common/base/error.h"
#include "common/config/config.h"

namespace common::pg {
class Pool;
}
namespace common::datasource {
class Pool;
}

namespace muro::db {

// The repository pool from PgConStr: a connection idle for more than a
// second is pinged (at most 4 seconds) before it is handed out; the pool is
// pinged once before it is returned.
common::Result<std::unique_ptr<common::pg::Pool>> OpenXDB(const common::config::Config& c);

// The pool layer's driver for a database type: "postgresql", "oracle",
// "mssql", "firebird" (exact); "unknown db type: TYPE" otherwise.
common::Result<std::string> GetDriverName(const std::string& db_type);

// The driver's connection string: PgConStrDS for "postgresql", the Oracle
// URL for "oracle" (compared after lowering), empty text otherwise.
std::string GetConnectionString(const common::config::Config& c);

// A data source's pool: idle time 1h30m, lifetime 10m, MinCons idle and
// MaxCons open connections; for "oracle" the runtime options become session
// parameters; pinged with a 30-second deadline.
common::Result<std::unique_ptr<common::datasource::Pool>> Open(const common::config::Config& c);

}  // namespace muro::db
