// Sharing a real X screen (the test command runs these under Xvfb).
#include <gtest/gtest.h>

#include "app/session/webrtc/gst/testing/loopback_pair.h"
#include "app/session/webrtc/gst/testing/split_screen.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::runEventsUntil;
using testing::runTask;

TEST(LiveX11Capture, TheControllerSeesTheWholeXScreen) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
  QtClock clock;
  auto options = testing::loopbackOptions();
  options.host.capture = gst::LiveWebrtcOptions::Capture::x11;

  // The size the capture reads from the X server.
  gst::LiveWebrtcApi probe(options.host);
  auto stream = runTask(probe.getDisplayMedia({{"video", true}, {"audio", false}}));
  auto track = std::dynamic_pointer_cast<gst::LiveCaptureTrack>(stream->firstVideoTrack());
  ASSERT_TRUE(track);
  const int width = track->spec().width;
  const int height = track->spec().height;
  EXPECT_GT(width, 0);

  testing::LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 15s));
  const RemoteVideo video = pair.controller.eventsOf<RemoteVideoEvent>().front().video;
  EXPECT_EQ(video.width, width);
  EXPECT_EQ(video.height, height);
  EXPECT_TRUE(pair.host.eventsOf<CaptureErrorEvent>().empty());
}

// Two monitors side by side, the right one primary: only it is shared (the plug-in injects into
// the same rectangle), and when the monitors change during the session the picture follows.
TEST(LiveX11Capture, ThePrimaryMonitorIsSharedAndFollowedWhenTheMonitorsChange) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
  testing::SplitScreen split({{"quelma-left", 0, 0, 960, 1080, false}, {"quelma-right", 960, 0, 960, 1080, true}});
  ASSERT_TRUE(split.valid());
  QtClock clock;
  auto options = testing::loopbackOptions();
  options.host.capture = gst::LiveWebrtcOptions::Capture::x11;

  gst::LiveWebrtcApi probe(options.host);
  auto stream = runTask(probe.getDisplayMedia({{"video", true}, {"audio", false}}));
  auto track = std::dynamic_pointer_cast<gst::LiveCaptureTrack>(stream->firstVideoTrack());
  ASSERT_TRUE(track && track->spec().area);
  EXPECT_EQ(*track->spec().area, (gst::ScreenArea{960, 0, 960, 1080}));

  testing::LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  const auto sawSize = [&](int width, int height) {
    for (const auto& event : pair.controller.eventsOf<RemoteVideoEvent>()) {
      if (event.video.width == width && event.video.height == height) return true;
    }
    return false;
  };
  ASSERT_TRUE(runEventsUntil([&] { return sawSize(960, 1080); }, 15s));

  split.set({{"quelma-top", 0, 0, 1280, 720, true}, {"quelma-rest", 0, 720, 1920, 360, false}});
  EXPECT_TRUE(runEventsUntil([&] { return sawSize(1280, 720); }, 15s));
  EXPECT_TRUE(pair.host.eventsOf<CaptureErrorEvent>().empty());
}

TEST(LiveX11Capture, AMissingDisplayIsReportedAsACaptureErrorNotAFailedPeer) {
  QtClock clock;
  auto options = testing::loopbackOptions();
  options.host.capture = gst::LiveWebrtcOptions::Capture::x11;
  options.host.display = ":987";
  testing::LoopbackPair pair(clock, options);
  runTask(pair.host.bridge->createPeer({}, SessionMode::control, false, PeerRole::host, "no-screen"));
  EXPECT_TRUE(pair.host.bridge->hasPeer());
  const auto errors = pair.host.eventsOf<CaptureErrorEvent>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message.rfind("screen capture could not start: ", 0), 0u) << errors[0].message;
}

}  // namespace
}  // namespace quelma
