#include "plugin/win/platform_thread_dispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "plugin/win/testing/test_window.h"

namespace quelma::plugin {
namespace {

using testing::pumpUntil;

TEST(PlatformThreadDispatcherTest, IsAMessageOnlyWindowOfItsOwnClass) {
  PlatformThreadDispatcher dispatcher;
  ASSERT_NE(dispatcher.window(), nullptr) << "CreateWindowExW failed: " << dispatcher.creationError();
  EXPECT_EQ(dispatcher.creationError(), 0u);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"QuelmaNativeDispatcherWindow", nullptr), dispatcher.window());
  EXPECT_FALSE(IsWindowVisible(dispatcher.window()));

  // A second dispatcher in the same module reuses the registered class.
  PlatformThreadDispatcher second;
  EXPECT_NE(second.window(), nullptr);
  EXPECT_NE(second.window(), dispatcher.window());
}

TEST(PlatformThreadDispatcherTest, RunsTasksFromOtherThreadsInOrderOnThePlatformThread) {
  PlatformThreadDispatcher dispatcher;
  ASSERT_NE(dispatcher.window(), nullptr);
  const DWORD platformThread = GetCurrentThreadId();

  constexpr int kTasks = 300;
  std::vector<int> order;
  std::vector<DWORD> threads;
  std::thread producer([&] {
    for (int i = 0; i < kTasks; ++i) {
      EXPECT_TRUE(dispatcher.dispatch([&, i] {
        order.push_back(i);
        threads.push_back(GetCurrentThreadId());
        // Work dispatched from a running task waits for its own turn instead of running inside it.
        if (i == 0) dispatcher.dispatch([&] { order.push_back(-1); });
      }));
    }
  });
  producer.join();
  ASSERT_TRUE(pumpUntil([&] { return order.size() == kTasks + 1; }));

  std::vector<int> expected;
  for (int i = 0; i < kTasks; ++i) expected.push_back(i);
  expected.push_back(-1);
  EXPECT_EQ(order, expected);
  for (const DWORD thread : threads) EXPECT_EQ(thread, platformThread);
  EXPECT_FALSE(dispatcher.dispatch({})) << "an empty task is refused";
}

TEST(PlatformThreadDispatcherTest, DisposalDiscardsPendingTasksWithoutRunningThem) {
  auto capture = std::make_shared<int>(0);
  bool ran = false;
  HWND window = nullptr;
  {
    PlatformThreadDispatcher dispatcher;
    window = dispatcher.window();
    ASSERT_TRUE(dispatcher.dispatch([capture, &ran] { ran = true; }));
  }
  EXPECT_EQ(capture.use_count(), 1) << "the pending task was destroyed";
  EXPECT_FALSE(IsWindow(window));
  testing::pumpPending();  // the wake-up was posted to a window that is gone
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quelma::plugin
