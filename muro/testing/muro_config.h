// The config.json of a muro started by an end-to-end test: the repository
// and one PostgreSQL data source on the same PostgreSQL server.
//
// Thread-safe: pure functions.
//
//   dir.Write("config.json", MuroConfig(PgServer::Of(db().raw()), port, dbname(), "main", ds_db));
#pragma once

#include <string>

struct pg_conn;

namespace muro::testing {

// Where a PostgreSQL server is and who signs in.
struct PgServer {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;

  // The server of an open connection.
  static PgServer Of(pg_conn* conn);
};

// config.json for muro on `port` with the repository `repo_db` and the data
// source `source` on `ds_db`, each pool at most `max_cons` connections.
std::string MuroConfig(const PgServer& pg, int port, const std::string& repo_db, const std::string& source,
                       const std::string& ds_db, int max_cons = 4);

}  // namespace muro::testing
