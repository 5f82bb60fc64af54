// The builder's database connections: the pool of the metadata repository
// and one pool per data source, each data source behind the check interface
// `DB` through which the checks of developers' code run.
//
// Pools live until the process ends; nothing closes or reopens them.
//
// Thread-safety: Open and the openers are called during start-up; a DB and
// its pool are shared by all request threads afterwards.
//
//   ASSIGN_OR_RETURN(std::unique_ptr<common::pg::Pool> repo,
//                    OpenPostgresqlDB(Config::FromSettings(conf.dorv, /*repository=*/true)));
//   ASSIGN_OR_RETURN(std::unique_ptr<DB> source, Open(Config::FromSettings(entry)));
//   RETURN_IF_ERROR(source->CheckState(ctx));
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/json/json.h"
#include "dorv/init/config/config.h"

namespace common::pg {
class Pool;
}
namespace common::datasource {
class Pool;
}

namespace dorv::db {

// Connection settings of one entry of config.json.
struct Config {
  std::string db_type;  // "postgresql" or "oracle"; empty for the repository
  std::string name;     // the entry's name, for messages; empty for the repository
  std::string host;
  int port = 0;
  std::string db_name;  // for Oracle the service name
  std::string login;
  std::string password;
  int min_cons = 0;
  int max_cons = 0;
  std::map<std::string, std::string> run_time;  // PostgreSQL connection parameters

  // Every field of a data source's entry. For the repository, pass
  // `repository = true`: its database type and name stay empty.
  static Config FromSettings(const config::DBSettings& s, bool repository = false);
};

// One result column of a developer's query.
struct Column {
  std::string name;  // as the database reports it
  std::string type;  // "NUMBER", "DATE" or "STRING"

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &Column::name),
      common::json::Field("type", &Column::type),
  };
};

// A data source as the checks of developers' code see it. Every operation
// takes the request's context; database errors are returned as the database
// gave them.
class DB {
 public:
  virtual ~DB() = default;

  // Pings the pool within `ctx`.
  virtual common::Status CheckState(const common::Context& ctx) = 0;
  // Runs a function body returning text; its result.
  virtual common::Result<std::string> ExecBlockString(const common::Context& ctx, std::string_view code) = 0;
  // A function body returning BOOLEAN that takes the user's login as a bind.
  virtual common::Status ParseAuthFunc(const common::Context& ctx, std::string_view code) = 0;
  // A list of PL/SQL statements.
  virtual common::Status ParseBlock(const common::Context& ctx, std::string_view code) = 0;
  // A function body returning BOOLEAN.
  virtual common::Status ParseBlockBool(const common::Context& ctx, std::string_view code) = 0;
  // A function body returning text.
  virtual common::Status ParseFuncString(const common::Context& ctx, std::string_view code) = 0;
  // The result columns of a query, in order, without running it.
  virtual common::Result<std::vector<Column>> ParseSql(const common::Context& ctx, std::string_view query) = 0;
  // A boolean SQL expression.
  virtual common::Status ParseSqlBool(const common::Context& ctx, std::string_view expression) = 0;
};

// A PostgreSQL data source on a pool of openPostgresqlDB.
class PostgresDB final : public DB {
 public:
  explicit PostgresDB(std::shared_ptr<common::pg::Pool> pool) : pool_(std::move(pool)) {}

  common::Status CheckState(const common::Context& ctx) override;
  common::Result<std::string> ExecBlockString(const common::Context& ctx, std::string_view code) override;
  common::Status ParseAuthFunc(const common::Context& ctx, std::string_view code) override;
  common::Status ParseBlock(const common::Context& ctx, std::string_view code) override;
  common::Status ParseBlockBool(const common::Context& ctx, std::string_view code) override;
  common::Status ParseFuncString(const common::Context& ctx, std::string_view code) override;
  common::Result<std::vector<Column>> ParseSql(const common::Context& ctx, std::string_view query) override;
  common::Status ParseSqlBool(const common::Context& ctx, std::string_view expression) override;

  common::pg::Pool& pool() const { return *pool_; }

 private:
  std::shared_ptr<common::pg::Pool> pool_;
};

// An Oracle data source on a pool of the data-source layer.
class OracleDB final : public DB {
 public:
  explicit OracleDB(std::shared_ptr<common::datasource::Pool> pool) : pool_(std::move(pool)) {}

  common::Status CheckState(const common::Context& ctx) override;
  common::Result<std::string> ExecBlockString(const common::Context& ctx, std::string_view code) override;
  common::Status ParseAuthFunc(const common::Context& ctx, std::string_view code) override;
  common::Status ParseBlock(const common::Context& ctx, std::string_view code) override;
  common::Status ParseBlockBool(const common::Context& ctx, std::string_view code) override;
  common::Status ParseFuncString(const common::Context& ctx, std::string_view code) override;
  common::Result<std::vector<Column>> ParseSql(const common::Context& ctx, std::string_view query) override;
  common::Status ParseSqlBool(const common::Context& ctx, std::string_view expression) override;

  common::datasource::Pool& pool() const { return *pool_; }

 private:
  std::shared_ptr<common::datasource::Pool> pool_;
};

// Opens a data source by its database type, compared exactly: "oracle"
// (OpenOracleDB) or "postgresql" (OpenPostgresqlDB); any other type gives
// "unsuported database. Name: NAME; Type: TYPE". The opener's error is
// returned unchanged.
common::Result<std::unique_ptr<DB>> Open(const Config& c);

// A PostgreSQL pool from the connection string of PgConStr (host, user, the
// pool limits, lifetime 10m, idle time 15m, application_name "muro", port,
// dbname, password, then the runtime options; values in libpq quoting),
// pinged once without a deadline. For the repository (whose connections
// prepare their statements, kRepositoryStatementCache) and for PostgreSQL
// data sources.
common::Result<std::unique_ptr<common::pg::Pool>> OpenPostgresqlDB(const Config& c);

// How many statements each connection of the repository pool prepares.
inline constexpr int kRepositoryStatementCache = 512;

// An Oracle pool of the data-source layer on the URL of GetConnectionString:
// idle time 1h30m, lifetime 10m, at most MinCons idle and MaxCons open
// connections, pinged within 30 seconds. The runtime options are not used.
// The driver of this build is a stand-in that fails naming the missing
// Oracle client.
common::Result<std::unique_ptr<common::datasource::Pool>> OpenOracleDB(const Config& c);

// For the type "oracle" (compared after lowering) the URL
// "Oracle://LOGIN:PASSWORD@HOST:PORT/DBNAME", every byte of login, password
// and service name but letters, digits and "-._~" percent-encoded; empty
// text for any other type. It holds the password: it goes to the driver and
// is shown nowhere.
std::string GetConnectionString(const Config& c);

}  // namespace dorv::db
