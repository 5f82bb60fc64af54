/*
 * Copies an open libpq connection's settings into plain values, then writes them as JSON text for
 * two databases on that server, which share login and pool limits.
 */
#include "muro/testing/muro_config.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace muro::testing {

PgServer PgServer::Of(pg_conn* conn) {
  PgServer s;
  s.host = PQhost(conn);
  s.port = std::atoi(PQport(conn));
  s.user = PQuser(conn);
  // A null password becomes empty text, since a std::string must not be built from a null pointer.
  s.password = PQpass(conn) != nullptr ? PQpass(conn) : "";
  return s;
}

std::string MuroConfig(const PgServer& pg, int port, const std::string& repo_db, const std::string& source,
                       const std::string& ds_db, int max_cons) {
  using nlohmann::json;
  auto db = [&](const std::string& name) {
    return json{{"host", pg.host},         {"port", pg.port}, {"dbName", name},        {"login", pg.user},
                {"password", pg.password}, {"minCons", 1},    {"maxCons", max_cons}};
  };
  json data_source = db(ds_db);
  data_source["name"] = source;
  data_source["dbType"] = "postgresql";
  // The app's port is written as text (8080 becomes "8080"), while the port in each database entry
  // stays a number.
  json config = {{"app", {{"port", std::to_string(port)}}},
                 {"DORV", db(repo_db)},
                 {"datasources", json::array({data_source})}};
  return config.dump();
}

}  // namespace muro::testing
