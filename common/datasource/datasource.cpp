/*
 * Keeps one process-wide map from driver name to opening function, which RegisterDriver fills and
 * Open reads under the same mutex. The shared errors and the Tx behaviour a driver inherits when
 * it overrides nothing are here too.
 */
#include "common/datasource/datasource.h"

#include <map>
#include <mutex>

namespace common::datasource {
namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

// Built on first use, so a registration during static initialisation finds it ready. std::less<>
// lets Open search with a string_view without making a std::string.
std::map<std::string, Driver, std::less<>>& Registry() {
  static std::map<std::string, Driver, std::less<>> drivers = {
      {"oracle", [](const std::string&, const PoolOptions&) -> Result<std::unique_ptr<Pool>> {
         return Err(ErrOracleClientMissing());
       }},
  };
  return drivers;
}

}  // namespace

int Rows::Column(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    // The match is exact, case included, and the first of several equal names wins.
    if (columns[i] == name) return static_cast<int>(i);
  }
  return -1;
}

void RegisterDriver(std::string name, Driver driver) {
  std::lock_guard lock(RegistryMutex());
  Registry()[std::move(name)] = std::move(driver);
}

Result<std::unique_ptr<Pool>> Open(std::string_view driver, const std::string& conn_string,
                                   const PoolOptions& options) {
  Driver open;
  {
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find(driver);
    if (it == Registry().end()) return Errf("sql: unknown driver \"{}\" (forgotten import?)", driver);
    // Copied so that the driver runs after the lock is released: a slow open holds up no other
    // caller, and a driver may itself call Open or RegisterDriver without deadlock.
    open = it->second;
  }
  return open(conn_string, options);
}

const Error& ErrTxDone() {
  static const Error e = Error::Sentinel("sql: transaction has already been committed or rolled back");
  return e;
}

const Error& ErrNoChain() {
  static const Error e = Error::Sentinel("sql: the driver cannot begin the next transaction on the same connection");
  return e;
}

Result<Rows> Tx::QueryFirstRow(const Context& ctx, std::string_view sql, std::span<const Bind> binds) {
  ASSIGN_OR_RETURN(Rows rows, Query(ctx, sql, binds));
  // Guarded by the size because resize(1) on an empty result would add a row without values.
  if (rows.rows.size() > 1) rows.rows.resize(1);
  return rows;
}

Status Tx::CommitAndChain(const Context&) { return Err(ErrNoChain()); }
Status Tx::RollbackAndChain(const Context&) { return Err(ErrNoChain()); }

const Error& ErrOracleClientMissing() {
  static const Error e = Error::Sentinel(
      "oracle: the Oracle client library (OCI) is not available in this build; Oracle data sources cannot be opened");
  return e;
}

}  // namespace common::datasource
