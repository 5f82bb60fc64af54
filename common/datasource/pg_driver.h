// The PostgreSQL driver of the data-source layer, over the project's
// PostgreSQL client (common/pg).
//
// - Connection strings are libpq keyword/value strings ("host='db'
//   dbname='app' ..."); every pair goes to libpq as it is.
// - PoolOptions map onto the client's pool: max_open is the most connections
//   open (0: no limit), max_idle the most idle connections kept (0: a
//   connection is closed when it is given back; never more than max_open),
//   max_lifetime and max_idle_time close connections past them (0: no
//   limit). No connection is opened before the first use. session_setup is
//   refused: PostgreSQL data sources take their settings in the connection
//   string.
// - Binds are positional ("$1", "$2" ...) and sent untyped in text form, so
//   the server infers each type from its use; NULL is std::nullopt. A named,
//   OUT or IN OUT bind is an error and nothing is sent.
// - Rows carry each column's name and its type's pg_type name in upper case
//   ("INT4", "NUMERIC", "TEXT", "BOOL", "TIMESTAMPTZ", "BYTEA", "JSONB",
//   "UUID", "_TEXT" for text[], "HSTORE" ...), with values in PostgreSQL's
//   text output.
// - QueryFirstRow runs a query (SELECT, VALUES, TABLE or WITH:
//   pg::CursorQuery) as a cursor of the transaction and fetches its first
//   row only; any other statement ("insert ... returning", "call", a WITH
//   that modifies) runs as Query does and keeps its first row.
// - Server errors stay Error::Postgres with their SQLSTATE, detail and
//   context; a statement still running when its Context ends is cancelled on
//   the server and fails with the Context's error.
//
// Thread-safety: as the interface says; pools are shared by all threads.
//
//   common::datasource::RegisterPostgresDriver();   // once, at start-up
//   ASSIGN_OR_RETURN(auto pool, common::datasource::Open("postgres", conn_string, options));
#pragma once

#include <memory>
#include <string>

#include "common/datasource/datasource.h"

namespace common::datasource {

// The name the driver registers under.
inline constexpr const char* kPostgresDriver = "postgres";

// Registers the driver under "postgres"; call at start-up, before Open.
void RegisterPostgresDriver();

// What the registered driver runs: a pool over `conn_string`.
Result<std::unique_ptr<Pool>> OpenPostgres(const std::string& conn_string, const PoolOptions& options);

}  // namespace common::datasource
