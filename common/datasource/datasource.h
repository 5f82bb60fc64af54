// The data-source layer: one interface for the application's data sources
// (PostgreSQL and Oracle), their pools and transactions.
//
// Values cross this interface in text form: a query returns its rows as
// texts (NULL as std::nullopt) together with each column's name and database
// type name, from which callers make the system's text form of a value. Binds
// are positional (PostgreSQL "$1") or named (Oracle ":name"), and may be IN,
// OUT or IN OUT with a maximum size; after Exec the OUT and IN OUT binds hold
// what the database wrote.
//
// Drivers register under a name ("postgres", "oracle"); Open picks one. A
// pool is shared by all request threads; a Tx belongs to one thread at a time.
//
//   ASSIGN_OR_RETURN(auto pool, datasource::Open("postgres", conn_string, options));
//   ASSIGN_OR_RETURN(auto tx, pool->Begin(ctx));
//   ASSIGN_OR_RETURN(auto rows, tx->Query(ctx, "select $1::int + 1", {Bind::In("41")}));
//   ASSIGN_OR_RETURN(auto first, tx->QueryFirstRow(ctx, "select name from t order by id", {}));
//   RETURN_IF_ERROR(tx->Commit(ctx));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"

namespace common::datasource {

using Text = std::optional<std::string>;  // std::nullopt is SQL NULL

struct Bind {
  enum class Dir { kIn, kOut, kInOut };
  enum class Kind { kText, kInteger, kTextArray, kIntegerArray };

  std::string name;       // empty for a positional bind
  Dir dir = Dir::kIn;
  Kind kind = Kind::kText;
  Text value;             // the input; after Exec, the output of OUT/IN OUT binds
  std::vector<Text> array;  // array outputs (kTextArray, kIntegerArray)
  size_t max_size = 0;    // OUT/IN OUT: largest text (bytes) or array length accepted

  static Bind In(Text value) {
    Bind b;
    b.value = std::move(value);
    return b;
  }
  static Bind Named(std::string name, Text value) {
    Bind b;
    b.name = std::move(name);
    b.value = std::move(value);
    return b;
  }
  static Bind InOut(std::string name, Text value, size_t max_size) {
    Bind b = Named(std::move(name), std::move(value));
    b.dir = Dir::kInOut;
    b.max_size = max_size;
    return b;
  }
  static Bind Out(std::string name, Kind kind, size_t max_size) {
    Bind b;
    b.name = std::move(name);
    b.dir = Dir::kOut;
    b.kind = kind;
    b.max_size = max_size;
    return b;
  }
};

// A whole query result, read into memory.
struct Rows {
  std::vector<std::string> columns;     // column names, in order
  std::vector<std::string> type_names;  // database type names, upper case ("INT4", "VARCHAR2", ...)
  std::vector<std::vector<Text>> rows;

  // Index of the named column, or -1.
  int Column(std::string_view name) const;
};

class Tx {
 public:
  virtual ~Tx() = default;
  virtual Result<Rows> Query(const Context& ctx, std::string_view sql, std::span<const Bind> binds) = 0;
  // The columns of a query with its first row only (no row when it has
  // none), for callers that use one row of a developer's query: the rows
  // after the first are not read, so that the query costs what one row
  // does, and an error that only a later row would meet is not met. The
  // statement is over when it returns, and the transaction goes on. This
  // base reads the whole result with Query and keeps its first row, for a
  // driver that cannot stop a statement early; a driver that can does so.
  virtual Result<Rows> QueryFirstRow(const Context& ctx, std::string_view sql, std::span<const Bind> binds);
  // Runs a statement or block; OUT and IN OUT binds receive their values.
  // Returns the number of rows affected where the database reports one.
  virtual Result<int64_t> Exec(const Context& ctx, std::string_view sql, std::span<Bind> binds) = 0;
  virtual Status Commit(const Context& ctx) = 0;
  virtual Status Rollback(const Context& ctx) = 0;
  // End the transaction and begin the next one on the same connection, so
  // that what the connection keeps between transactions (a temporary
  // table's rows) stays with the work that follows; the Tx stays open. A
  // driver that cannot keep its connection answers ErrNoChain().
  virtual Status CommitAndChain(const Context& ctx);
  virtual Status RollbackAndChain(const Context& ctx);
  // True after Commit or Rollback. A closed transaction refuses every further
  // call, a second Commit or Rollback included, with ErrTxDone().
  virtual bool Closed() const = 0;
};

struct PoolOptions {
  int max_open = 0;   // 0: no limit
  int max_idle = 0;   // 0: no idle connection stays open
  std::chrono::seconds max_lifetime{0};   // 0: no limit
  std::chrono::seconds max_idle_time{0};  // 0: no limit
  // Statements each new connection runs first (Oracle session parameters).
  std::vector<std::string> session_setup;
};

class Pool {
 public:
  virtual ~Pool() = default;
  virtual Status Ping(const Context& ctx) = 0;
  virtual Result<std::unique_ptr<Tx>> Begin(const Context& ctx) = 0;
  // Outside any transaction, on a connection of the pool.
  virtual Result<Rows> Query(const Context& ctx, std::string_view sql, std::span<const Bind> binds) = 0;
  virtual Result<int64_t> Exec(const Context& ctx, std::string_view sql, std::span<Bind> binds) = 0;
};

// A driver opens pools from a connection string of its own form.
using Driver = std::function<Result<std::unique_ptr<Pool>>(const std::string& conn_string, const PoolOptions&)>;

// Registers a driver; later registrations under the same name replace it.
// Meant for start-up (and tests), before Open is called.
void RegisterDriver(std::string name, Driver driver);

// Opens a pool with the named driver. An unknown driver name gives
// `sql: unknown driver "NAME" (forgotten import?)`; the Oracle driver of this
// build gives ErrOracleClientMissing.
Result<std::unique_ptr<Pool>> Open(std::string_view driver, const std::string& conn_string, const PoolOptions& options);

// The shared error of a call on a transaction that has been committed or
// rolled back: "sql: transaction has already been committed or rolled back".
const Error& ErrTxDone();

// The shared error of CommitAndChain and RollbackAndChain of a driver that
// cannot keep a transaction's connection for the next one: "sql: the driver
// cannot begin the next transaction on the same connection".
const Error& ErrNoChain();

// The shared error of the Oracle driver: the Oracle client libraries are not
// part of this build, so no Oracle data source can be opened.
const Error& ErrOracleClientMissing();

}  // namespace common::datasource
