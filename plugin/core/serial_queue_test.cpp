#include "plugin/core/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quelma::plugin {
namespace {

using namespace std::chrono_literals;

// Lets a test hold the worker inside a task until it opens the gate.
class Gate {
public:
  void open() {
    {
      std::lock_guard lock(_mutex);
      _open = true;
    }
    _condition.notify_all();
  }
  void wait() {
    std::unique_lock lock(_mutex);
    _condition.wait(lock, [this] { return _open; });
  }

private:
  std::mutex _mutex;
  std::condition_variable _condition;
  bool _open = false;
};

TEST(SerialQueueTest, RunsTasksInOrderOnOneThread) {
  SerialQueue queue("test");
  std::vector<int> order;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(queue.post([&, i] {
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
    }));
  }
  ASSERT_TRUE(queue.postAndWait([] {}, 5000));
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_FALSE(queue.post(nullptr));
}

TEST(SerialQueueTest, DelayedTasksRunByDueTimeAndCanBeCancelled) {
  SerialQueue queue("test");
  std::mutex mutex;
  std::vector<int> order;
  auto record = [&](int value) {
    return [&, value] {
      std::lock_guard lock(mutex);
      order.push_back(value);
    };
  };
  const auto later = queue.postDelayed(60ms, record(3));
  const auto cancelled = queue.postDelayed(30ms, record(99));
  const auto sooner = queue.postDelayed(20ms, record(2));
  const auto now = queue.postDelayed(-5s, record(1));
  EXPECT_GT(later, 0u);
  EXPECT_LT(later, cancelled);
  EXPECT_LT(cancelled, sooner);
  EXPECT_LT(sooner, now);
  EXPECT_TRUE(queue.cancel(cancelled));
  EXPECT_FALSE(queue.cancel(cancelled));
  EXPECT_FALSE(queue.cancel(12345));
  EXPECT_EQ(queue.postDelayed(1ms, nullptr), 0u);

  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(queue.postAndWait([] {}, 5000));
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(queue.cancel(later)) << "already ran";
}

TEST(SerialQueueTest, PostAndWaitOnTheWorkerRunsAtOnce) {
  SerialQueue queue("test");
  std::vector<int> order;
  ASSERT_TRUE(queue.postAndWait(
      [&] {
        queue.post([&] { order.push_back(2); });
        EXPECT_TRUE(queue.postAndWait([&] { order.push_back(1); }, 1000));
        EXPECT_TRUE(queue.isWorkerThread());
      },
      5000));
  ASSERT_TRUE(queue.postAndWait([] {}, 5000));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(queue.isWorkerThread());
}

TEST(SerialQueueTest, PostAndWaitGivesUpAtItsDeadlineAndTheTaskStillRuns) {
  SerialQueue queue("test");
  Gate gate;
  queue.post([&] { gate.wait(); });
  std::atomic<bool> ran = false;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.postAndWait([&] { ran = true; }, 50));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_FALSE(queue.postAndWait([] {}, 0)) << "no deadline, no wait";
  gate.open();
  EXPECT_TRUE(queue.postAndWait([] {}, 5000));
  EXPECT_TRUE(ran);
}

TEST(SerialQueueTest, StopDropsPendingWorkAndRefusesMore) {
  auto queue = std::make_unique<SerialQueue>("test");
  Gate gate;
  std::atomic<int> ran = 0;
  queue->post([&] { gate.wait(); });
  queue->post([&] { ++ran; });
  queue->postDelayed(1ms, [&] { ++ran; });
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.open();
  });
  EXPECT_TRUE(queue->stop(5000));
  opener.join();
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(queue->post([&] { ++ran; }));
  EXPECT_EQ(queue->postDelayed(1ms, [&] { ++ran; }), 0u);
  EXPECT_FALSE(queue->postAndWait([&] { ++ran; }, 100));
  EXPECT_TRUE(queue->stop(0)) << "a second stop returns at once";
  queue.reset();
  EXPECT_EQ(ran, 0);
}

TEST(SerialQueueTest, AStuckWorkerIsLeftDetached) {
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::promise<void>>();
  auto running = std::make_shared<std::promise<void>>();
  auto queue = std::make_unique<SerialQueue>("test");
  queue->post([gate, finished, running] {
    running->set_value();
    gate->wait();
    finished->set_value();
  });
  running->get_future().wait();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue->stop(100));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  queue.reset();  // its own stop(200) returns at once
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // The detached worker still ends cleanly once its task returns.
  auto done = finished->get_future();
  gate->open();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST(SerialQueueTest, StopFromTheWorkerDetaches) {
  auto queue = std::make_shared<SerialQueue>("test");
  std::promise<bool> result;
  queue->post([&] { result.set_value(queue->stop(1000)); });
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(future.get());
  EXPECT_FALSE(queue->post([] {}));
}

}  // namespace
}  // namespace quelma::plugin
