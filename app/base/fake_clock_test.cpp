#include "app/base/testing/fake_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelma {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, TimersFireInDueOrderWithTheClockAtTheirDueTime) {
  FakeClock clock;
  std::vector<std::string> fired;
  auto record = [&](std::string name) {
    return [&, name] { fired.push_back(name + "@" + std::to_string((clock.elapsed() / 1ms))); };
  };
  clock.after(300ms, record("c"));
  clock.after(100ms, record("a"));
  clock.after(100ms, record("b"));   // same due time: creation order
  clock.after(-5ms, record("now"));  // negative delay counts as zero
  clock.advance(250ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"now@0", "a@100", "b@100"}));
  EXPECT_EQ(clock.elapsed(), 250ms);
  clock.advance(50ms);
  EXPECT_EQ(fired.back(), "c@300");
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(FakeClock, NothingFiresInsideAfterEvenWithZeroDelay) {
  FakeClock clock;
  bool fired = false;
  clock.after(0ms, [&] { fired = true; });
  EXPECT_FALSE(fired);
  clock.runDue();
  EXPECT_TRUE(fired);
}

TEST(FakeClock, TimersStartedByCallbacksFireWithinTheSameAdvance) {
  FakeClock clock;
  std::vector<int> at;
  clock.after(10ms, [&] {
    at.push_back(static_cast<int>(clock.elapsed() / 1ms));
    clock.after(10ms, [&] { at.push_back(static_cast<int>(clock.elapsed() / 1ms)); });
  });
  clock.advance(25ms);
  EXPECT_EQ(at, (std::vector<int>{10, 20}));
}

TEST(FakeClock, CancelledTimersNeverFireAndCancelIsIdempotent) {
  FakeClock clock;
  int fired = 0;
  const TimerId first = clock.after(10ms, [&] { ++fired; });
  TimerId second = 0;
  // A timer cancelling a later one from its own callback.
  clock.after(5ms, [&] { clock.cancel(second); });
  second = clock.after(20ms, [&] { ++fired; });
  clock.cancel(first);
  clock.cancel(first);
  clock.cancel(987654);
  clock.advance(1s);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(FakeClock, PeriodicTimerRepeatsUntilItCancelsItself) {
  FakeClock clock;
  std::vector<int> at;
  TimerId id = 0;
  id = clock.every(20s, [&] {
    at.push_back(static_cast<int>(clock.elapsed() / 1s));
    if (at.size() == 3) clock.cancel(id);
  });
  clock.advance(200s);
  EXPECT_EQ(at, (std::vector<int>{20, 40, 60}));
}

TEST(FakeClock, ScopedTimerCancelsWhenDestroyedOrReplaced) {
  FakeClock clock;
  int fired = 0;
  {
    ScopedTimer timer = ScopedTimer::after(clock, 1s, [&] { ++fired; });
    timer = ScopedTimer::after(clock, 2s, [&] { fired += 10; });
    EXPECT_EQ(clock.pendingTimers(), 1u);
  }
  clock.advance(5s);
  EXPECT_EQ(fired, 0);
}

TEST(FakeClock, WallClockMovesWithVirtualTimeAndCanJumpAlone) {
  FakeClock clock;
  const WallTime wallStart = clock.wallNow();
  const MonotonicTime monotonicStart = clock.monotonicNow();
  clock.advance(90s);
  EXPECT_EQ(clock.wallNow() - wallStart, 90s);
  clock.shiftWall(-1h);
  EXPECT_EQ(clock.wallNow() - wallStart, 90s - 1h);
  EXPECT_EQ(clock.monotonicNow() - monotonicStart, 90s);
}

}  // namespace
}  // namespace quelma
