#include "app/base/tasks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/async_queue.h"
#include "app/base/log.h"
#include "app/base/qt_clock.h"
#include "app/base/testing/fake_clock.h"
#include "app/base/testing/run_task.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

// A coroutine's progress, observable from the test without running any event loop.
struct Trace {
  std::vector<std::string> steps;
  bool done = false;
};

QCoro::Task<void> sleeper(Clock& clock, Duration delay, std::stop_token stop, Trace& trace) {
  trace.steps.push_back("start");
  const bool elapsed = co_await sleepFor(clock, delay, stop);
  trace.steps.push_back(elapsed ? "elapsed" : "stopped");
  trace.done = true;
}

TEST(Sleep, SixtySecondsOfVirtualTimePassWithoutTheEventLoop) {
  FakeClock clock;
  Trace trace;
  sleeper(clock, 60s, {}, trace);
  clock.advance(59s);
  EXPECT_FALSE(trace.done);
  clock.advance(1s);
  // Resumed inside advance(): no event loop ran, so no real time was spent waiting.
  EXPECT_TRUE(trace.done);
  EXPECT_EQ(trace.steps, (std::vector<std::string>{"start", "elapsed"}));
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Sleep, StopResumesWithFalseFromTheLoopAndLeavesNoTimer) {
  FakeClock clock;
  std::stop_source stop;
  Trace trace;
  sleeper(clock, 60s, stop.get_token(), trace);
  stop.request_stop();
  EXPECT_FALSE(trace.done) << "never resumed inside request_stop()";
  clock.runDue();
  EXPECT_TRUE(trace.done);
  EXPECT_EQ(trace.steps.back(), "stopped");
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Sleep, AlreadyStoppedTokenDoesNotSuspend) {
  FakeClock clock;
  std::stop_source stop;
  stop.request_stop();
  Trace trace;
  sleeper(clock, 60s, stop.get_token(), trace);
  EXPECT_TRUE(trace.done);
  EXPECT_EQ(trace.steps.back(), "stopped");
}

TEST(Sleep, WorksOnTheLiveClock) {
  QtClock clock;
  Trace trace;
  sleeper(clock, 5ms, {}, trace);
  ASSERT_TRUE(testing::runEventsUntil([&] { return trace.done; }));
  EXPECT_EQ(trace.steps.back(), "elapsed");
}

QCoro::Task<int> valueAfter(Clock& clock, Duration delay, int value) {
  co_await sleepFor(clock, delay);
  co_return value;
}

QCoro::Task<int> failAfter(Clock& clock, Duration delay) {
  co_await sleepFor(clock, delay);
  throw std::runtime_error("boom");
}

TEST(WithTimeout, ResultInTimeTimeOutAndFailure) {
  FakeClock clock;
  std::optional<std::optional<int>> early, late;
  std::string failure;
  [](Clock& clock, std::optional<std::optional<int>>& out) -> QCoro::Task<void> {
    out = co_await withTimeout(clock, 5s, valueAfter(clock, 1s, 7));
  }(clock, early);
  [](Clock& clock, std::optional<std::optional<int>>& out) -> QCoro::Task<void> {
    out = co_await withTimeout(clock, 5s, valueAfter(clock, 9s, 8));
  }(clock, late);
  [](Clock& clock, std::string& out) -> QCoro::Task<void> {
    try {
      co_await withTimeout(clock, 5s, failAfter(clock, 2s));
    } catch (const std::exception& e) {
      out = e.what();
    }
  }(clock, failure);

  clock.advance(1s);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(*early, std::optional<int>(7));
  clock.advance(1s);
  EXPECT_EQ(failure, "boom");
  clock.advance(3s);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(*late, std::nullopt);
  // The timed-out task still runs to its end; its result is dropped without harm.
  clock.advance(10s);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(WithTimeout, VoidTaskReportsWhetherItFinished) {
  FakeClock clock;
  std::vector<bool> results;
  auto waitFor = [](Clock& clock, Duration work, std::vector<bool>& results) -> QCoro::Task<void> {
    auto task = [](Clock& clock, Duration work) -> QCoro::Task<void> { co_await sleepFor(clock, work); }(clock, work);
    results.push_back(co_await withTimeout(clock, 3s, std::move(task)));
  };
  waitFor(clock, 1s, results);
  waitFor(clock, 10s, results);
  clock.advance(20s);
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

TEST(Spawn, FailuresReachTheHandlerOrTheLog) {
  FakeClock clock;
  std::string handled;
  spawn([](Clock& clock) -> QCoro::Task<void> { co_await failAfter(clock, 1s); }(clock),
        [&](std::exception_ptr error) { handled = describe(error); });

  std::vector<std::string> lines;
  const LogSink previous = setAppLogSink([&](std::string_view line) { lines.emplace_back(line); });
  spawn([](Clock& clock) -> QCoro::Task<void> { co_await failAfter(clock, 2s); }(clock));
  clock.advance(2s);
  setAppLogSink(previous);

  EXPECT_EQ(handled, "boom");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "background task failed: boom");
}

TEST(Completer, FirstCompletionWinsAndFailuresRethrow) {
  Completer<int> value;
  Completer<void> failing;
  std::vector<std::string> seen;
  [](Completer<int> value, std::vector<std::string>& seen) -> QCoro::Task<void> {
    seen.push_back(std::to_string(co_await value));
  }(value, seen);
  [](Completer<void> failing, std::vector<std::string>& seen) -> QCoro::Task<void> {
    try {
      co_await failing;
    } catch (const std::exception& e) {
      seen.push_back(e.what());
    }
  }(failing, seen);
  EXPECT_TRUE(value.complete(1));
  EXPECT_FALSE(value.complete(2));
  EXPECT_TRUE(failing.fail(std::make_exception_ptr(std::runtime_error("gone"))));
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "gone"}));
}

TEST(AsyncQueue, BurstsArriveInOrderAndCloseEndsTheReader) {
  AsyncQueue<int> queue;
  std::vector<int> read;
  bool ended = false;
  [](AsyncQueue<int>& queue, std::vector<int>& read, bool& ended) -> QCoro::Task<void> {
    while (auto value = co_await queue.next()) read.push_back(*value);
    ended = true;
  }(queue, read, ended);
  queue.push(1);
  queue.push(2);  // pushed while the reader is running its loop body: kept, not lost
  queue.push(3);
  EXPECT_EQ(read, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(ended);
  queue.close();
  queue.push(4);
  EXPECT_TRUE(ended);
  EXPECT_EQ(read.size(), 3u);
}

}  // namespace
}  // namespace quelma
