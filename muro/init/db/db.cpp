#include "muro/init/db/db.h"

#include <algorithm>

#include <fmt/core.h>

#include "common/datasource/datasource.h"
#include "common/http/url.h"
#include "common/pg/pool.h"
#include "common/strings/strings.h"

namespace muro::db {
namespace {

// oracle://user:password@host:port/service?option=value&...
std::string OracleUrl(const common::config::Config& c) {
  using common::http::QueryEscape;
  std::string url = fmt::format("oracle://{}:{}@{}:{}/{}", QueryEscape(c.login), QueryEscape(c.password),
                                c.host, c.port, QueryEscape(c.db_name));
  char sep = '?';
  for (const auto& [k, v] : c.conn_opt) {
    url += sep;
    url += QueryEscape(k) + "=" + QueryEscape(v);
    sep = '&';
  }
  return url;
}

}  // namespace

common::Result<std::unique_ptr<common::pg::Pool>> OpenXDB(const common::config::Config& c) {
  ASSIGN_OR_RETURN(common::pg::PoolConfig cfg, common::pg::ParsePoolConfig(common::config::PgConStr(c)));
  cfg.options.health_check_after = std::chrono::seconds(1);
  cfg.options.ping_timeout = std::chrono::seconds(4);
  // The runtime's repository statements are a fixed set of texts: each
  // connection prepares them once.
  cfg.options.statement_cache_capacity = 512;
  // A page request holds its transaction while it writes debug lines and
  // reads the token state of an OpenID Connect session on the pool: an
  // eighth of the connections (at least one) stays free for those.
  if (cfg.options.max_conns > 1) cfg.options.reserved_outside_tx = std::max(1, cfg.options.max_conns / 8);
  auto ctx = common::Context::Background();
  ASSIGN_OR_RETURN(std::unique_ptr<common::pg::Pool> pool, common::pg::Pool::Open(ctx, std::move(cfg)));
  RETURN_IF_ERROR(pool->Ping(ctx));
  return pool;
}

common::Result<std::string> GetDriverName(const std::string& db_type) {
  if (db_type == "postgresql") return std::string("postgres");
  if (db_type == "oracle") return std::string("oracle");
  if (db_type == "mssql") return std::string("mssql");
  if (db_type == "firebird") return std::string("firebird");
  return common::Errf("unknown db type: {}", db_type);
}

std::string GetConnectionString(const common::config::Config& c) {
  std::string type = common::strings::AsciiLower(c.db_type);
  if (type == "oracle") return OracleUrl(c);
  if (type == "postgresql") return common::config::PgConStrDS(c);
  return "";
}

common::Result<std::unique_ptr<common::datasource::Pool>> Open(const common::config::Config& c) {
  ASSIGN_OR_RETURN(std::string driver, GetDriverName(c.db_type));
  common::datasource::PoolOptions options;
  options.max_idle_time = std::chrono::minutes(90);
  options.max_lifetime = std::chrono::minutes(10);
  options.max_idle = c.min_cons;
  options.max_open = c.max_cons;
  if (c.db_type == "oracle") {
    for (const auto& [k, v] : c.run_time) options.session_setup.push_back(fmt::format("ALTER SESSION SET {} = {}", k, v));
  }
  ASSIGN_OR_RETURN(std::unique_ptr<common::datasource::Pool> pool,
                   common::datasource::Open(driver, GetConnectionString(c), options));
  RETURN_IF_ERROR(pool->Ping(common::Context::Background().WithTimeout(std::chrono::seconds(30))));
  return pool;
}

}  // namespace muro::db
