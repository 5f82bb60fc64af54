// Test support: a fresh PostgreSQL database per test, made from the template
// database that scripts/test loads with the repository.
//
// The server comes from the standard libpq environment (PGHOST, PGPORT,
// PGUSER, PGPASSWORD); MURO_TEST_TEMPLATE names the template database. Without
// MURO_TEST_TEMPLATE the fixture skips its tests, except under CI (CI set),
// where a missing server is a failure.
//
// Not thread-safe: one fixture object per test.
//
//   class StatementsTest : public common::testing::DatabaseTest {};
//   TEST_F(StatementsTest, Reads) {
//     Exec("insert into page.t_pages ...");
//     PgResult r = Query("select ... where id = $1", {"12"});
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace common::testing {

// Owns one libpq result.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(pg_result* res);
  PgResult(PgResult&& other) noexcept;
  PgResult& operator=(PgResult&& other) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  ~PgResult();

  // True for a command or query that succeeded.
  bool ok() const;
  // The server's message, with SQLSTATE, when !ok().
  std::string error() const;
  std::string sqlstate() const;

  int rows() const;
  int columns() const;
  std::string column_name(int col) const;
  bool is_null(int row, int col) const;
  // The text form of a value; empty text for NULL.
  std::string value(int row, int col) const;
  // The value of the named column; fails the test when there is no such column.
  std::string value(int row, std::string_view column) const;

 private:
  pg_result* res_ = nullptr;
};

using Param = std::optional<std::string>;  // std::nullopt is SQL NULL

// One open connection to a database.
class PgConnection {
 public:
  // Connects with the libpq environment plus `dbname`; returns null and
  // records a test failure when the connection fails.
  static std::unique_ptr<PgConnection> Open(const std::string& dbname);
  // Creates the empty database `dbname` (from template0: a data source of
  // the test's own) and connects to it; null with a test failure as Open.
  static std::unique_ptr<PgConnection> CreateEmpty(const std::string& dbname);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Sends `sql` with every parameter untyped (OID 0) in text form, as the
  // servers do.
  PgResult Query(std::string_view sql, const std::vector<Param>& params = {});
  // Runs SQL text that may hold several statements (simple protocol).
  PgResult ExecScript(std::string_view sql);

  pg_conn* raw() { return conn_; }

 private:
  explicit PgConnection(pg_conn* conn) : conn_(conn) {}
  pg_conn* conn_;
};

// Creates a database from the template before each test and drops it after.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& dbname() const { return dbname_; }
  PgConnection& db() { return *conn_; }

  // Runs a script and fails the test (with the server's message) on error.
  void Exec(std::string_view sql);
  // Runs one statement with untyped parameters and fails the test on error.
  PgResult Query(std::string_view sql, const std::vector<Param>& params = {});

 private:
  std::string dbname_;
  std::unique_ptr<PgConnection> conn_;
};

}  // namespace common::testing
