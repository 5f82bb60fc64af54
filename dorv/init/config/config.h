// The builder's configuration: config.json as dorv reads it.
//
// A config.json shared with the runtime may carry keys the builder does not
// know (a data source's "connOptions"); they are ignored like any other
// unknown key.
//
// Thread-safety: plain values, read once at start-up.
//
//   ASSIGN_OR_RETURN(Conf conf, ParseConfig("config.json"));
//   int port = conf.dorv.port;
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/config/config.h"

namespace dorv::config {

// One connection entry: the repository's, or a data source's.
struct DBSettings {
  std::string name;     // the source_name of an app.t_data_sources row
  std::string db_type;  // "postgresql" or "oracle"
  std::string login;
  std::string password;
  std::string host;
  int port = 0;
  std::string db_name;  // for Oracle the service name
  int min_cons = 0;
  int max_cons = 0;
  std::map<std::string, std::string> run_time;  // PostgreSQL connection parameters

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &DBSettings::name),
      common::json::Field("dbType", &DBSettings::db_type),
      common::json::Field("login", &DBSettings::login),
      common::json::Field("password", &DBSettings::password),
      common::json::Field("host", &DBSettings::host),
      common::json::Field("port", &DBSettings::port),
      common::json::Field("dbName", &DBSettings::db_name),
      common::json::Field("minCons", &DBSettings::min_cons),
      common::json::Field("maxCons", &DBSettings::max_cons),
      common::json::Field("runtimeOptions", &DBSettings::run_time),
  };
};

struct AppSettings {
  std::string port;  // the TCP port as text, without a colon

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("port", &AppSettings::port),
  };
};

// The Git remote's credentials.
struct Git {
  std::string login;
  std::string password;
  std::string private_key;           // PEM text of an SSH private key
  std::string private_key_password;  // its passphrase

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("login", &Git::login),
      common::json::Field("password", &Git::password),
      common::json::Field("privateKey", &Git::private_key),
      common::json::Field("privateKeyPassword", &Git::private_key_password),
  };
};

struct Conf {
  AppSettings app;
  Git git;
  std::vector<DBSettings> datasources;
  DBSettings dorv;  // the repository; its dbType and name are not read

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("app", &Conf::app),
      common::json::Field("git", &Conf::git),
      common::json::Field("datasources", &Conf::datasources),
      common::json::Field("DORV", &Conf::dorv),
  };
};

// Reads `path`; failures give "error read configuration from '<path>':
// <cause>", a syntax error without the bytes of the file.
inline common::Result<Conf> ParseConfig(const std::string& path) {
  return common::config::ReadConfigFile<Conf>(path);
}

}  // namespace dorv::config
