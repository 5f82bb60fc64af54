#include "dorv/init/db/db.h"

#include <chrono>

#include <fmt/core.h>

#include "common/config/config.h"
#include "common/datasource/datasource.h"
#include "common/pg/pool.h"

namespace dorv::db {
namespace {

std::string Lower(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// Percent-encoding for the parts of the URL: a login or password with ":",
// "@" or "/" still reaches the driver as written.
std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : text) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
        ch == '.' || ch == '_' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

common::config::Config PgSettings(const Config& c) {
  common::config::Config out;
  out.host = c.host;
  out.port = c.port;
  out.db_name = c.db_name;
  out.login = c.login;
  out.password = c.password;
  out.min_cons = c.min_cons;
  out.max_cons = c.max_cons;
  out.run_time = c.run_time;
  return out;
}

// The checks of developers' code join these operations later; until then
// each says so.
common::Error NotImplemented() { return common::Error::New("not implemented"); }

}  // namespace

Config Config::FromSettings(const config::DBSettings& s, bool repository) {
  Config c;
  if (!repository) {
    c.db_type = s.db_type;
    c.name = s.name;
  }
  c.host = s.host;
  c.port = s.port;
  c.db_name = s.db_name;
  c.login = s.login;
  c.password = s.password;
  c.min_cons = s.min_cons;
  c.max_cons = s.max_cons;
  c.run_time = s.run_time;
  return c;
}

common::Status PostgresDB::CheckState(const common::Context& ctx) { return pool_->Ping(ctx); }
common::Result<std::string> PostgresDB::ExecBlockString(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}
common::Status PostgresDB::ParseAuthFunc(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}
common::Status PostgresDB::ParseBlock(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}
common::Status PostgresDB::ParseBlockBool(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}
common::Status PostgresDB::ParseFuncString(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}
common::Result<std::vector<Column>> PostgresDB::ParseSql(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}
common::Status PostgresDB::ParseSqlBool(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}

common::Status OracleDB::CheckState(const common::Context& ctx) { return pool_->Ping(ctx); }
common::Result<std::string> OracleDB::ExecBlockString(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}
common::Status OracleDB::ParseAuthFunc(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}
common::Status OracleDB::ParseBlock(const common::Context&, std::string_view) { return common::Err(NotImplemented()); }
common::Status OracleDB::ParseBlockBool(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}
common::Status OracleDB::ParseFuncString(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}
common::Result<std::vector<Column>> OracleDB::ParseSql(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}
common::Status OracleDB::ParseSqlBool(const common::Context&, std::string_view) {
  return common::Err(NotImplemented());
}

common::Result<std::unique_ptr<DB>> Open(const Config& c) {
  if (c.db_type == "oracle") {
    ASSIGN_OR_RETURN(std::unique_ptr<common::datasource::Pool> pool, OpenOracleDB(c));
    return std::unique_ptr<DB>(std::make_unique<OracleDB>(std::move(pool)));
  }
  if (c.db_type == "postgresql") {
    ASSIGN_OR_RETURN(std::unique_ptr<common::pg::Pool> pool, OpenPostgresqlDB(c));
    return std::unique_ptr<DB>(std::make_unique<PostgresDB>(std::move(pool)));
  }
  return common::Errf("unsuported database. Name: {}; Type: {}", c.name, c.db_type);
}

common::Result<std::unique_ptr<common::pg::Pool>> OpenPostgresqlDB(const Config& c) {
  ASSIGN_OR_RETURN(common::pg::PoolConfig cfg, common::pg::ParsePoolConfig(common::config::PgConStr(PgSettings(c))));
  auto ctx = common::Context::Background();
  ASSIGN_OR_RETURN(std::unique_ptr<common::pg::Pool> pool, common::pg::Pool::Open(ctx, std::move(cfg)));
  RETURN_IF_ERROR(pool->Ping(ctx));
  return pool;
}

common::Result<std::unique_ptr<common::datasource::Pool>> OpenOracleDB(const Config& c) {
  common::datasource::PoolOptions options;
  options.max_idle_time = std::chrono::minutes(90);
  options.max_lifetime = std::chrono::minutes(10);
  options.max_idle = c.min_cons;
  options.max_open = c.max_cons;
  ASSIGN_OR_RETURN(std::unique_ptr<common::datasource::Pool> pool,
                   common::datasource::Open("oracle", GetConnectionString(c), options));
  RETURN_IF_ERROR(pool->Ping(common::Context::Background().WithTimeout(std::chrono::seconds(30))));
  return pool;
}

std::string GetConnectionString(const Config& c) {
  if (Lower(c.db_type) != "oracle") return "";
  return fmt::format("Oracle://{}:{}@{}:{}/{}", Escape(c.login), Escape(c.password), c.host, c.port, Escape(c.db_name));
}

}  // namespace dorv::db
