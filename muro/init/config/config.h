// The runtime's configuration: config.json as muro reads it.
//
// Thread-safety: plain values, read once at start-up.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "common/config/config.h"

namespace muro::config {

using common::config::DBSettings;

struct AppSettings {
  std::string port;  // the TCP port as text
  // The bound of the metadata cache (common/pg/read_cache.h), in MiB.
  int meta_cache_mb = 128;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("port", &AppSettings::port),
      common::json::Field("metaCacheMB", &AppSettings::meta_cache_mb),
  };
};

struct Conf {
  AppSettings app;
  std::vector<DBSettings> datasources;
  DBSettings dorv;  // the repository; its dbType and name are not read

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("app", &Conf::app),
      common::json::Field("datasources", &Conf::datasources),
      common::json::Field("DORV", &Conf::dorv),
  };
};

// Reads `path`; failures give "error read configuration from '<path>': <cause>".
inline common::Result<Conf> ParseConfig(const std::string& path) {
  ASSIGN_OR_RETURN(Conf conf, common::config::ReadConfigFile<Conf>(path));
  if (conf.app.meta_cache_mb < 1) {
    return common::Errf("error read configuration from '{}': metaCacheMB too small: {}", path, conf.app.meta_cache_mb);
  }
  return conf;
}

}  // namespace muro::config
