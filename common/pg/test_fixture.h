// Test support for the PostgreSQL client tests: a fresh database per test
// (see common/testing/test_database.h) and shortcuts to connect to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/pg/pool.h"
#include "common/testing/eventually.h"
#include "common/testing/test_database.h"

namespace common::pg::pgtest {

template <typename T>
Status StatusOf(const Result<T>& r) {
  if (r) return Ok();
  return Err(r.error());
}

class PgTest : public common::testing::DatabaseTest {
 protected:
  // The test database; host, port and user come from the libpq environment.
  ConnParams Params() const { return {{"dbname", dbname()}}; }

  std::unique_ptr<Conn> Connect() {
    auto c = Conn::Connect(ctx_, Params());
    EXPECT_TRUE(c) << c.error().text();
    return c ? std::move(*c) : nullptr;
  }

  std::unique_ptr<Pool> OpenPool(PoolOptions options) {
    auto p = Pool::Open(ctx_, PoolConfig{Params(), options});
    EXPECT_TRUE(p) << p.error().text();
    return p ? std::move(*p) : nullptr;
  }

  static bool Eventually(const std::function<bool()>& done) { return common::testing::Eventually(done); }

  // Every call of a test shares this limit, so that a fault fails the test
  // instead of hanging it.
  Context ctx_ = Context::Background().WithTimeout(std::chrono::seconds(60));
};

}  // namespace common::pg::pgtest
