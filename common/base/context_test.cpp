/*
 * Checks that the end of a context reaches its children but not its parent, and that a child's
 * longer timeout cannot extend an ancestor's deadline.
 */
#include "common/base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, DoneFollowsCancelAndDeadlineDownTheTree) {
  Context root = Context::Background();
  Context parent = root.WithCancel();
  Context child = parent.WithTimeout(1h);
  // A negative timeout puts the deadline in the past, so no sleep is needed.
  Context expired = root.WithTimeout(-1ms);

  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(child.Done());
  EXPECT_TRUE(expired.Done());
  EXPECT_TRUE(expired.Err().error().Is(Context::DeadlineExceeded()));

  parent.Cancel();
  EXPECT_TRUE(child.Done()) << "a child ends with its parent";
  EXPECT_TRUE(child.Err().error().Is(Context::Canceled()));
  EXPECT_FALSE(root.Done()) << "cancelling a child leaves the root alone";
  root.Cancel();
  EXPECT_FALSE(Context::Background().Done());
}

TEST(ContextTest, EarliestDeadlineWins) {
  Context outer = Context::Background().WithTimeout(10ms);
  Context inner = outer.WithTimeout(1h);
  ASSERT_TRUE(inner.Remaining().has_value());
  EXPECT_LE(*inner.Remaining(), 10ms);
  EXPECT_FALSE(Context::Background().Remaining().has_value());
  // 15ms outlasts the outer 10ms while the inner hour has barely begun, so only the inherited
  // deadline can end inner.
  std::this_thread::sleep_for(15ms);
  EXPECT_TRUE(inner.Done());
  EXPECT_EQ(*inner.Remaining(), Context::Clock::duration::zero());
}

}  // namespace
}  // namespace common
