// Test support for the data-source registry and transactions: a repository
// database per test (common/testing/test_database.h) and two data-source
// databases beside it, each with a table t(v text), a sequence init_seq and
// a function fail(text) that raises its argument as the error message.
// muro/testing/page_request_test.h adds what the code of a page request
// works with.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/datasource/pg_driver.h"
#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "common/testing/test_database.h"
#include "muro/init/ds/registry.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/runtime.h"

namespace muro::ds::dstest {

using Param = std::optional<std::string>;

// The columns of one app.t_data_sources row; NULL where not given.
struct SourceRow {
  explicit SourceRow(std::string source_name) : name(std::move(source_name)) {}
  std::string name;
  Param init_proc;
  Param init_input;
  Param init_output;
  Param cleanup_proc;
  Param cleanup_input;
  Param cleanup_output;
};

class DsTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    common::datasource::RegisterPostgresDriver();
    admin_ = common::testing::PgConnection::Open("postgres");
    ASSERT_NE(admin_, nullptr);
    for (const std::string& db : {Ds1(), Ds2()}) {
      auto r = admin_->ExecScript("create database \"" + db + "\" strategy file_copy");
      ASSERT_TRUE(r.ok()) << r.error();
      created_.push_back(db);
      auto c = common::testing::PgConnection::Open(db);
      ASSERT_NE(c, nullptr);
      r = c->ExecScript(R"(
          create table t (v text);
          create sequence init_seq;
          create function fail(msg text) returns text language plpgsql as $$
          begin raise exception '%', msg; end $$;)");
      ASSERT_TRUE(r.ok()) << r.error();
    }
    // The repository pool prepares its statements, as the server's does.
    common::pg::PoolOptions repo_options;
    repo_options.statement_cache_capacity = 512;
    repo_options.reserved_outside_tx = 1;
    auto repo = common::pg::Pool::Open(ctx_, common::pg::PoolConfig{{{"dbname", dbname()}}, repo_options});
    ASSERT_TRUE(repo) << repo.error().text();
    repo_ = std::move(*repo);
  }

  void TearDown() override {
    repo_.reset();
    for (const std::string& db : created_) {
      admin_->ExecScript("drop database if exists \"" + db + "\" with (force)");
    }
    admin_.reset();
    DatabaseTest::TearDown();
  }

  std::string Ds1() const { return dbname() + "_ds1"; }
  std::string Ds2() const { return dbname() + "_ds2"; }

  // Inserts the row.
  int InsertRow(const SourceRow& r) {
    auto res = Query(
        "insert into app.t_data_sources (source_name, init_proc, init_input, init_output, cleanup_proc, "
        "cleanup_input, cleanup_output, database_type) values ($1, $2, $3, $4, $5, $6, $7, 'postgresql') "
        "returning id",
        {r.name, r.init_proc, r.init_input, r.init_output, r.cleanup_proc, r.cleanup_input, r.cleanup_output});
    return res.ok() ? std::stoi(res.value(0, 0)) : -1;
  }

  // Inserts the row and registers a pool on `db` under it.
  int Register(const SourceRow& r, const std::string& db) {
    int id = InsertRow(r);
    auto pool = common::datasource::Open("postgres", "dbname='" + db + "'", PoolLimits());
    EXPECT_TRUE(pool) << pool.error().text();
    if (!pool) return -1;
    auto st = sources_.AddSource(*repo_, std::move(*pool), r.name, "postgresql");
    EXPECT_TRUE(st) << st.error().text();
    return id;
  }

  // A transaction of an unregistered PostgreSQL data source on `db`, for
  // code that takes a ds::Tx directly.
  std::unique_ptr<Tx> BeginTx(const std::string& db) {
    auto pool = common::datasource::Open("postgres", "dbname='" + db + "'", PoolLimits());
    EXPECT_TRUE(pool) << pool.error().text();
    if (!pool) return nullptr;
    auto source = std::make_shared<DataSource>();
    source->db_type = "postgresql";
    source->pool = std::move(*pool);
    auto tx = source->pool->Begin(ctx_);
    EXPECT_TRUE(tx) << tx.error().text();
    if (!tx) return nullptr;
    return std::make_unique<Tx>(std::move(*tx), source);
  }

  static common::datasource::PoolOptions PoolLimits() {
    common::datasource::PoolOptions o;
    o.max_open = 4;
    o.max_idle = 2;
    return o;
  }

  // One statement on `db` outside the code under test; the first value.
  std::string ValueIn(const std::string& db, const std::string& sql) {
    auto c = common::testing::PgConnection::Open(db);
    if (c == nullptr) return "no connection";
    auto r = c->Query(sql);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value(0, 0) : r.error();
  }
  // The values of t in `db`, sorted and joined by ",".
  std::string Committed(const std::string& db) {
    return ValueIn(db, "select coalesce(string_agg(v, ',' order by v), '') from t");
  }
  // Connections to `db` inside a transaction.
  std::string OpenTransactions(const std::string& db) {
    return ValueIn(db,
                   "select count(*) from pg_stat_activity where datname = current_database() "
                   "and state like 'idle in transaction%' and pid <> pg_backend_pid()");
  }

  // Every call of a test shares this limit, so that a fault fails the test
  // instead of hanging it.
  common::Context ctx_ = common::Context::Background().WithTimeout(std::chrono::seconds(60));
  std::unique_ptr<common::pg::Pool> repo_;
  Sources sources_;  // what Register adds to
  // The server world of the code under test: its data sources are
  // sources_; a test adds kinds or process units when it needs them.
  Runtime runtime_ = [this] {
    Runtime r;
    r.sources = std::shared_ptr<Sources>(std::shared_ptr<Sources>(), &sources_);
    return r;
  }();

 private:
  std::unique_ptr<common::testing::PgConnection> admin_;
  std::vector<std::string> created_;
};

}  // namespace muro::ds::dstest
