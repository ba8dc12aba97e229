#include "app/composition/native_probe.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/base/testing/run_task.h"
#include "quelma_native/native_errors.h"

namespace quelma {
namespace {

TEST(NativePluginFailure, OnlyAMissingHandlerStopsStartUp) {
  auto failureFor = [](std::function<void()> outcome) {
    return testing::runTask(nativePluginFailure(QuelmaPlatform::windows, [outcome]() -> QCoro::Task<void> {
      outcome();
      co_return;
    }));
  };
  const auto missing = failureFor([] { throw NativeMissingPluginException("no handler"); });
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(missing->find("quelma_native_plugin.dll sits next to quelma.exe"), std::string::npos);
  EXPECT_EQ(failureFor([] {}), std::nullopt);
  EXPECT_EQ(failureFor([] { throw NativeCallException("computer_name_failed", "failed"); }), std::nullopt);
  EXPECT_EQ(failureFor([] { throw std::runtime_error("anything else"); }), std::nullopt);
}

}  // namespace
}  // namespace quelma
