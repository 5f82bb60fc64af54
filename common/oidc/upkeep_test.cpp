#include "common/oidc/upkeep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace common::oidc {
namespace {

// The upkeep's one-per-session rule, without a provider.
TEST(TokenUpkeepTest, OneTaskPerSession) {
  TokenUpkeep upkeep;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  auto task = [&] {
    ++runs;
    released.wait();
  };
  EXPECT_TRUE(upkeep.Start(7, task));
  EXPECT_FALSE(upkeep.Start(7, task));  // session 7 has its task
  EXPECT_TRUE(upkeep.Start(8, task));
  release.set_value();
  upkeep.Wait();
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(upkeep.Start(7, [&] { ++runs; }));  // ended: a new one may start
  upkeep.Wait();
  EXPECT_EQ(runs, 3);
}

// What a task works on (the runtime's pool) goes only after the owner: the
// owner's end waits for the tasks still running.
TEST(TokenUpkeepTest, ItsEndWaitsForTheRunningTasks) {
  auto pool_alive = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> used_after_end{false};
  {
    TokenUpkeep upkeep;
    ASSERT_TRUE(upkeep.Start(7, [&, pool_alive] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a provider that answers late
      if (!*pool_alive) used_after_end = true;
    }));
  }
  *pool_alive = false;
  EXPECT_FALSE(used_after_end);
}

}  // namespace
}  // namespace common::oidc
