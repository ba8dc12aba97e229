#include "app/session/permissions/permissions_model.h"

#include <gtest/gtest.h>

#include "app/base/completer.h"
#include "app/base/tasks.h"

namespace quelma {
namespace {

class FakePermissionsNative : public PermissionsNative {
public:
  PermissionStatus answer;
  bool failRead = false;
  int requests = 0;
  std::optional<Completer<void>> hold;
  QCoro::Task<PermissionStatus> getPermissions() override {
    if (failRead) throw std::runtime_error("no plug-in");
    co_return answer;
  }
  QCoro::Task<void> requestScreenRecording() override {
    ++requests;
    if (hold) {
      auto held = *hold;
      co_await held;
    }
  }
  QCoro::Task<void> requestInputControl() override {
    ++requests;
    throw std::runtime_error("refused");
  }
  QCoro::Task<void> openPrivacySettings(PrivacyPane) override {
    ++requests;
    co_return;
  }
  QCoro::Task<void> quit() override { co_return; }
};

TEST(PermissionsModel, BlockerOnMacFollowsTheGrantsAndAsksForARelaunchAfterAGrantWhileRunning) {
  FakePermissionsNative native;
  PermissionsModel model(native, QuelmaPlatform::mac);
  struct Step {
    PermissionStatus answer;
    std::optional<std::string> blocker;
  };
  const std::vector<Step> steps = {
      {{false, false}, "Grant Screen Recording and input control first."},
      {{false, true}, "Grant Screen Recording first."},
      {{true, false}, "Quit and reopen Quelma first."},
      {{true, true}, "Quit and reopen Quelma first."},
  };
  for (const auto& step : steps) {
    native.answer = step.answer;
    spawn(model.refresh());
    if (step.answer == PermissionStatus{true, false}) {
      EXPECT_EQ(model.acceptBlocker(), "Grant input control first.");
    } else {
      EXPECT_EQ(model.acceptBlocker(), step.blocker);
    }
  }
  EXPECT_TRUE(model.needsRelaunch());
}

TEST(PermissionsModel, GrantedFromTheStartBlocksNothingAndWindowsNeverBlocks) {
  FakePermissionsNative native;
  native.answer = {true, true};
  PermissionsModel mac(native, QuelmaPlatform::mac);
  spawn(mac.refresh());
  EXPECT_EQ(mac.acceptBlocker(), std::nullopt);
  native.answer = {false, false};
  for (auto platform : {QuelmaPlatform::windows, QuelmaPlatform::linux}) {
    PermissionsModel model(native, platform);
    spawn(model.refresh());
    EXPECT_FALSE(model.applies());
    EXPECT_EQ(model.acceptBlocker(), std::nullopt);
    EXPECT_FALSE(model.needsRelaunch());
  }
}

TEST(PermissionsModel, ReadFailureKeepsTheStatusAndStillNotifies) {
  FakePermissionsNative native;
  native.answer = {true, true};
  PermissionsModel model(native, QuelmaPlatform::mac);
  spawn(model.refresh());
  native.failRead = true;
  int changes = 0;
  auto subscription = model.addListener([&] { ++changes; });
  spawn(model.refresh());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(model.status(), (PermissionStatus{true, true}));
}

TEST(PermissionsModel, RequestsAreIgnoredWhileBusyAndRereadAfterwards) {
  FakePermissionsNative native;
  PermissionsModel model(native, QuelmaPlatform::mac);
  native.hold = Completer<void>();
  auto held = *native.hold;
  spawn(model.requestScreenRecording());
  EXPECT_TRUE(model.busy());
  spawn(model.openSettings(PrivacyPane::accessibility));
  EXPECT_EQ(native.requests, 1);
  native.answer = {true, false};
  held.complete();
  EXPECT_FALSE(model.busy());
  EXPECT_EQ(model.status(), (PermissionStatus{true, false}));
  native.hold.reset();
  spawn(model.requestInputControl());  // a failing call is logged; the read still happens
  EXPECT_FALSE(model.busy());
  EXPECT_EQ(native.requests, 2);
}

}  // namespace
}  // namespace quelma
