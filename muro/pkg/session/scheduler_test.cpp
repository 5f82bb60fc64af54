/*
 * Runs the scheduler with a short period against a real test database and checks that an expired
 * session row survives until the first tick and is gone after it.
 */
#include "muro/pkg/session/scheduler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"

namespace muro::session {
namespace {

using namespace std::chrono_literals;

class SchedulerTest : public common::testing::DatabaseTest {};

TEST_F(SchedulerTest, RemovesExpiredSessionsOnEveryTick) {
  auto pool = common::pg::Pool::Open(common::Context::Background(), "dbname=" + dbname() + " pool_max_conns=2");
  ASSERT_OK(pool);
  Exec("insert into app.t_sessions (cookie_value, idle_timeout_on, life_timeout_on, user_name, auth_type) values"
       " (app.f_cookie_hash('old'), now() at time zone 'utc' - interval '1 hour',"
       "  now() at time zone 'utc' + interval '1 hour', 'nobody', 'CUSTOM')");

  std::mutex mu;
  std::condition_variable ran;
  int runs = 0;
  {
    Scheduler s(pool->get(), 50ms, 5s);
    // Set before Start, because the worker reads on_run without a lock.
    s.on_run = [&] {
      {
        std::lock_guard lock(mu);
        ++runs;
      }
      ran.notify_all();
    };
    s.Start();
    EXPECT_EQ(Query("select count(*) from app.t_sessions").value(0, 0), "1") << "the first run waits a period";
    // Declared after the scheduler, so it unlocks before the destructor joins; otherwise a
    // callback waiting for mu would hang the join.
    std::unique_lock lock(mu);
    ran.wait_for(lock, 2s, [&] { return runs >= 2; });
  }
  // The worker was joined at the end of the block, so runs needs no lock here.
  EXPECT_GE(runs, 2);
  EXPECT_EQ(Query("select count(*) from app.t_sessions").value(0, 0), "0");
}

}  // namespace
}  // namespace muro::session
