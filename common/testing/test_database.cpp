/*
 * Gives each test its own PostgreSQL database and wraps libpq's connections and results in owning
 * objects. SetUp copies the template through a shared administrative connection and then opens the
 * test's own connection, which Exec and Query use; TearDown closes that one before dropping the
 * database. Failed connections are recorded as test failures, while SQL errors travel in the
 * PgResult until a caller checks ok().
 */
#include "common/testing/test_database.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

namespace common::testing {
namespace {

// Doubles each quote inside the name, so that a"b becomes "a""b" and the name cannot end the
// identifier early.
std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The process id separates parallel test processes and the counter the tests within one, as in
// t_4711_0_52093. The random part guards against a database left behind by an earlier process with
// the same id.
std::string UniqueName() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return "t_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(rd() % 1000000);
}

// Runs `sql` on the connection to the server's own "postgres" database that
// makes and drops the test databases: one per test process, since a
// connection costs the server a process of its own. It is opened on first
// use and again when it was lost (a test stopped or restarted the server).
PgResult AdminExec(const std::string& sql) {
  static std::unique_ptr<PgConnection> admin;
  for (int attempt = 0;; ++attempt) {
    if (admin == nullptr) admin = PgConnection::Open("postgres");
    if (admin == nullptr) return PgResult(nullptr);
    PgResult res = admin->ExecScript(sql);
    // Only a lost connection is worth a second try: an SQL error on a live one is returned at
    // once. After a reconnect the second result is returned whatever it is, so the loop ends by
    // attempt 1.
    if (res.ok() || PQstatus(admin->raw()) == CONNECTION_OK || attempt > 0) return res;
    admin.reset();
  }
}

}  // namespace

PgResult::PgResult(pg_result* res) : res_(res) {}
// The source is left null so that its destructor does not clear the result a second time.
PgResult::PgResult(PgResult&& other) noexcept : res_(other.res_) { other.res_ = nullptr; }
PgResult& PgResult::operator=(PgResult&& other) noexcept {
  if (this != &other) {
    if (res_ != nullptr) PQclear(res_);
    res_ = other.res_;
    other.res_ = nullptr;
  }
  return *this;
}
PgResult::~PgResult() {
  if (res_ != nullptr) PQclear(res_);
}

bool PgResult::ok() const {
  if (res_ == nullptr) return false;
  auto status = PQresultStatus(res_);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string PgResult::error() const {
  if (res_ == nullptr) return "no result";
  std::string msg = PQresultErrorMessage(res_);
  return msg + " [" + sqlstate() + "]";
}

std::string PgResult::sqlstate() const {
  if (res_ == nullptr) return "";
  const char* s = PQresultErrorField(res_, PG_DIAG_SQLSTATE);
  return s == nullptr ? "" : s;
}

int PgResult::rows() const { return res_ == nullptr ? 0 : PQntuples(res_); }
int PgResult::columns() const { return res_ == nullptr ? 0 : PQnfields(res_); }
std::string PgResult::column_name(int col) const { return PQfname(res_, col); }
bool PgResult::is_null(int row, int col) const { return PQgetisnull(res_, row, col) != 0; }
std::string PgResult::value(int row, int col) const {
  return is_null(row, col) ? "" : PQgetvalue(res_, row, col);
}
std::string PgResult::value(int row, std::string_view column) const {
  // PQfnumber folds an unquoted name to lower case; quoted, "Id" finds the column Id and not id.
  std::string quoted = "\"" + std::string(column) + "\"";
  int col = PQfnumber(res_, quoted.c_str());
  if (col < 0) {
    ADD_FAILURE() << "no column " << column;
    return "";
  }
  return value(row, col);
}

std::unique_ptr<PgConnection> PgConnection::CreateEmpty(const std::string& dbname) {
  auto admin = Open("postgres");
  if (admin == nullptr) return nullptr;
  PgResult res = admin->ExecScript("create database \"" + dbname + "\" template template0");
  if (!res.ok()) {
    ADD_FAILURE() << "create database " << dbname << ": " << res.error();
    return nullptr;
  }
  return Open(dbname);
}

std::unique_ptr<PgConnection> PgConnection::Open(const std::string& dbname) {
  const char* keys[] = {"dbname", "application_name", nullptr};
  const char* values[] = {dbname.c_str(), "muro-test", nullptr};
  pg_conn* conn = PQconnectdbParams(keys, values, /*expand_dbname=*/0);
  // libpq hands back a connection object even when connecting failed, so the message is read from
  // it first and it is then released with PQfinish.
  if (PQstatus(conn) != CONNECTION_OK) {
    ADD_FAILURE() << "connect to " << dbname << ": " << PQerrorMessage(conn);
    PQfinish(conn);
    return nullptr;
  }
  // Drops the server's notices, which libpq would otherwise print to standard error.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  return std::unique_ptr<PgConnection>(new PgConnection(conn));
}

PgConnection::~PgConnection() { PQfinish(conn_); }

PgResult PgConnection::Query(std::string_view sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  // The pointers refer to the strings in `params`, which outlive the synchronous call. A null
  // pointer is sent as SQL NULL, an empty string as an empty value.
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  std::string text(sql);
  return PgResult(PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()),
                               /*paramTypes=*/nullptr, values.data(), nullptr, nullptr, 0));
}

// PQexec returns the result of the last statement run, and an error stops the script. Several
// statements sent together share one implicit transaction, so "create database", which PostgreSQL
// refuses inside a transaction, has to be sent alone.
PgResult PgConnection::ExecScript(std::string_view sql) {
  std::string text(sql);
  return PgResult(PQexec(conn_, text.c_str()));
}

void DatabaseTest::SetUp() {
  const char* tmpl = std::getenv("MURO_TEST_TEMPLATE");
  if (tmpl == nullptr || *tmpl == '\0') {
    if (std::getenv("CI") != nullptr) {
      FAIL() << "MURO_TEST_TEMPLATE is not set: run the tests through scripts/test";
    }
    GTEST_SKIP() << "no test database server (run through scripts/test)";
  }
  // Set before the database is created, so that TearDown also cleans up when a later step of SetUp
  // fails.
  dbname_ = UniqueName();
  // PostgreSQL refuses to copy a template that has other sessions, so nothing may stay connected
  // to it while tests run.
  auto res =
      AdminExec("create database " + QuoteIdent(dbname_) + " template " + QuoteIdent(tmpl) + " strategy file_copy");
  ASSERT_TRUE(res.ok()) << res.error();
  conn_ = PgConnection::Open(dbname_);
  ASSERT_NE(conn_, nullptr);
}

void DatabaseTest::TearDown() {
  conn_.reset();
  // The name is still empty when SetUp skipped or failed before choosing one.
  if (dbname_.empty()) return;
  // "force" ends sessions that are still open, such as those of a server under test, which would
  // otherwise block the drop.
  AdminExec("drop database if exists " + QuoteIdent(dbname_) + " with (force)");
}

// The fatal assertion returns from this function only; the calling test goes on unless it checks
// for the failure itself.
void DatabaseTest::Exec(std::string_view sql) {
  auto res = conn_->ExecScript(sql);
  ASSERT_TRUE(res.ok()) << res.error() << "\nin: " << sql;
}

PgResult DatabaseTest::Query(std::string_view sql, const std::vector<Param>& params) {
  auto res = conn_->Query(sql, params);
  EXPECT_TRUE(res.ok()) << res.error() << "\nin: " << sql;
  return res;
}

}  // namespace common::testing
