// The pieces of config.json that both servers share: a connection entry
// (`DBSettings`), the connection settings the pool openers take (`Config`),
// the two PostgreSQL connection-string builders and the file reader.
//
// Each server reads config.json into a record of its own with
// ReadConfigFile; the record lists its fields for the JSON layer.
//
// Thread-safe: plain functions over values.
//
//   ASSIGN_OR_RETURN(Conf conf, common::config::ReadConfigFile<Conf>("config.json"));
//   Config db = Config::FromSettings(conf.dorv);
//   std::string conn = PgConStr(db);
#pragma once

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "common/base/error.h"
#include "common/json/json.h"

namespace common::config {

// One connection entry of config.json.
struct DBSettings {
  std::string name;     // the source_name of an app.t_data_sources row
  std::string db_type;  // "postgresql" or "oracle"
  std::string login;
  std::string password;
  std::string host;
  int port = 0;
  std::string db_name;
  int min_cons = 0;
  int max_cons = 0;
  std::map<std::string, std::string> run_time;  // PostgreSQL parameters / Oracle session parameters
  std::map<std::string, std::string> conn_opt;  // Oracle URL options

  static constexpr auto kJsonFields = std::tuple{
      json::Field("name", &DBSettings::name),
      json::Field("dbType", &DBSettings::db_type),
      json::Field("login", &DBSettings::login),
      json::Field("password", &DBSettings::password),
      json::Field("host", &DBSettings::host),
      json::Field("port", &DBSettings::port),
      json::Field("dbName", &DBSettings::db_name),
      json::Field("minCons", &DBSettings::min_cons),
      json::Field("maxCons", &DBSettings::max_cons),
      json::Field("runtimeOptions", &DBSettings::run_time),
      json::Field("connOptions", &DBSettings::conn_opt),
  };
};

// The connection settings as the pool openers take them.
struct Config {
  std::string db_type;
  std::string host;
  int port = 0;
  std::string db_name;
  std::string login;
  std::string password;
  int min_cons = 0;
  int max_cons = 0;
  std::map<std::string, std::string> run_time;
  std::map<std::string, std::string> conn_opt;

  // For a data source: every field. For the repository, pass
  // `repository = true`: its database type and connection options stay empty.
  static Config FromSettings(const DBSettings& s, bool repository = false);
};

// The repository's connection string: host, user, the pool keywords
// (pool_min_conns, pool_max_conns, pool_max_conn_lifetime 10m,
// pool_max_conn_idle_time 15m), application_name muro, port, dbname,
// password, then the runtime options (which thus replace a fixed keyword of
// the same name). Values in libpq quoting.
std::string PgConStr(const Config& c);

// A PostgreSQL data source's connection string: host, user,
// application_name, port, dbname, password, then the runtime options.
std::string PgConStrDS(const Config& c);

// Reads and decodes a JSON configuration file into a new T. Failures give
// "error read configuration from '<path>': <cause>"; a syntax error's cause
// has its offset and reason but no bytes of the file.
template <typename T>
Result<T> ReadConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errf("error read configuration from '{}': open {}: {}", path, path, std::strerror(errno));
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Errf("error read configuration from '{}': read {}: I/O error", path, path);
  T out{};
  if (auto st = json::Decode(buf.str(), out); !st) {
    // The file holds passwords: a syntax error says where and what, never
    // the bytes it read there (json::Parse).
    return Err(Error::Wrap(fmt::format("error read configuration from '{}'", path), st.error()));
  }
  return out;
}

}  // namespace common::config
