#include "app/session/webrtc/remote_video.h"

#include <gtest/gtest.h>

#include "app/base/testing/run_task.h"
#include "app/session/webrtc/capture_source.h"
#include "app/session/webrtc/testing/fake_webrtc_api.h"

namespace quelma {
namespace {

TEST(RemoteVideoTracker, ReportsDrawableFramesOnlyWhenSomethingChanged) {
  RemoteVideoTracker tracker;
  EXPECT_FALSE(tracker.track(0, 7, 0, 0));                 // before the first frame
  EXPECT_FALSE(tracker.track(0, std::nullopt, 640, 480));  // no texture yet
  EXPECT_EQ(tracker.track(0, 7, 1280.9, 720.2), (RemoteVideo{7, 1280, 720, 0}));
  EXPECT_FALSE(tracker.track(0, 7, 1280, 720));
  EXPECT_EQ(tracker.track(45, 7, 1920, 1080), (RemoteVideo{7, 1920, 1080, 0}));
  const auto turned = tracker.track(90, 7, 1920, 1080);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->shownWidth(), 1080);
  EXPECT_EQ(turned->shownHeight(), 1920);
  tracker.reset();
  EXPECT_TRUE(tracker.track(90, 7, 1920, 1080));
}

struct CaptureCase {
  QuelmaPlatform platform;
  std::vector<ScreenSource> screens;
  bool listingFails;
  nlohmann::json expected;
};

TEST(CaptureSource, AsksForTheFirstScreenOnWindowsAndAnyScreenElsewhere) {
  const auto windows = [](const std::string& id) {
    return nlohmann::json{
        {"video", {{"deviceId", {{"exact", id}}}, {"mandatory", {{"frameRate", 30.0}}}, {"cursor", "always"}}},
        {"audio", false}};
  };
  const CaptureCase cases[] = {
      {QuelmaPlatform::windows, {{"7", "A"}, {"3", "B"}}, false, windows("7")},
      {QuelmaPlatform::windows, {}, false, windows("0")},
      {QuelmaPlatform::windows, {{"7", "A"}}, true, windows("0")},
      {QuelmaPlatform::linux, {{"7", "A"}}, false, {{"video", true}, {"audio", false}}},
  };
  for (const auto& c : cases) {
    auto api = std::make_shared<testing::FakeWebrtcApi>();
    api->screens = c.screens;
    api->screenSourcesFail = c.listingFails;
    CaptureSource source(c.platform, api);
    auto stream = quelma::testing::runTask(source.start());
    ASSERT_TRUE(stream->firstVideoTrack());
    ASSERT_EQ(api->displayConstraints.size(), 1u);
    EXPECT_EQ(api->displayConstraints[0], c.expected);
  }
}

TEST(CaptureSource, FailsAsUnavailableWithTheReason) {
  auto api = std::make_shared<testing::FakeWebrtcApi>();
  CaptureSource source(QuelmaPlatform::linux, api);
  api->displayHasVideo = false;
  try {
    quelma::testing::runTask(source.start());
    ADD_FAILURE() << "capture without video started";
  } catch (const CaptureUnavailable& error) {
    EXPECT_STREQ(error.what(), "screen capture started with no video track");
  }
  api->displayFailure = "no display";
  try {
    quelma::testing::runTask(source.start());
    ADD_FAILURE() << "failed capture started";
  } catch (const CaptureUnavailable& error) {
    EXPECT_STREQ(error.what(), "screen capture could not start: no display");
  }
}

}  // namespace
}  // namespace quelma
