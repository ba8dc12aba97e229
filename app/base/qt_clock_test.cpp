#include "app/base/qt_clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/base/testing/run_task.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

TEST(QtClock, OneShotTimersFireInOrderAndCancelledOnesDoNot) {
  QtClock clock;
  std::vector<int> fired;
  clock.after(30ms, [&] { fired.push_back(3); });
  clock.after(10ms, [&] { fired.push_back(1); });
  const TimerId cancelled = clock.after(20ms, [&] { fired.push_back(2); });
  clock.cancel(cancelled);
  ASSERT_TRUE(testing::runEventsUntil([&] { return fired.size() == 2; }));
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(QtClock, PeriodicTimerCanCancelItself) {
  QtClock clock;
  int ticks = 0;
  TimerId id = 0;
  id = clock.every(5ms, [&] {
    if (++ticks == 3) clock.cancel(id);
  });
  ASSERT_TRUE(testing::runEventsUntil([&] { return ticks == 3; }));
  testing::runEventsUntil([] { return false; }, 30ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace quelma
