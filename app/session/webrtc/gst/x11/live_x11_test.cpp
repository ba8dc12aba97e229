// Sharing a real X screen (the test command runs these under Xvfb).
#include <gtest/gtest.h>

#include "app/base/log.h"
#include "app/protocol/monitors_message.h"
#include "app/session/webrtc/frame_source.h"

#include "app/session/webrtc/gst/testing/loopback_pair.h"
#include "app/session/webrtc/gst/testing/split_screen.h"

// After Qt's headers: Xlib's macros (Bool, Status) break them.
#include <X11/Xlib.h>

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

// A still screen sends nothing between two changes; every change that then comes is decoded, none
// is written off as lost on a link that loses nothing (the viewer once guessed when the next packet
// was due, gave up on it, and dropped the change as too late when it came).
TEST(LiveX11Capture, EveryChangeOnAStillScreenIsDecodedAfterAPause) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  const auto fill = [&](bool white) {
    XSetForeground(display, gc, white ? WhitePixel(display, 0) : BlackPixel(display, 0));
    XFillRectangle(display, root, gc, 0, 0, 64, 64);
    XSync(display, False);
  };
  fill(false);

  QtClock clock;
  auto options = testing::loopbackOptions();
  options.host.capture = gst::LiveWebrtcOptions::Capture::x11;
  testing::LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 15s));
  auto frames =
      FrameSourceRegistry::instance().find(pair.controller.eventsOf<RemoteVideoEvent>().front().video.frameSourceId);
  ASSERT_TRUE(frames);
  const auto shows = [&](bool white) {
    const QImage& frame = frames->latestFrame();
    return frame.width() >= 64 && frame.height() >= 64 && (qGray(frame.pixel(32, 32)) > 128) == white;
  };
  ASSERT_TRUE(runEventsUntil([&] { return shows(false); }, 15s));
  bool white = false;
  for (int change = 0; change < 16; ++change) {
    // Pauses from a fifth of a second to well past the once-a-second repeat of a still picture.
    runEventsUntil([] { return false; }, std::chrono::milliseconds(200 + (change * 373) % 1100));
    white = !white;
    fill(white);
    ASSERT_TRUE(runEventsUntil([&] { return shows(white); }, 15s)) << "change " << change;
  }
  XFreeGC(display, gc);
  XCloseDisplay(display);
  const auto viewer = pair.controller.api->lastConnection();
  ASSERT_TRUE(viewer);
  const gst::RepairCounts received = viewer->repairCounts();
  appLog("viewer: " + received.describe());
  EXPECT_EQ(received.lost, 0u);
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

// The controller hears the monitors, picks one, then all of them, then loses the one it picked:
// each time the picture takes that area's size without a new connection.
TEST(LiveX11Capture, TheControllerPicksAMonitorThenAllAndFallsBackWhenItsMonitorGoes) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
  testing::SplitScreen split({{"quelma-wide", 0, 0, 1280, 1080, false}, {"quelma-narrow", 1280, 0, 640, 1080, true}});
  ASSERT_TRUE(split.valid());
  QtClock clock;
  auto options = testing::loopbackOptions();
  options.host.capture = gst::LiveWebrtcOptions::Capture::x11;
  testing::LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(runEventsUntil([&] { return pair.controller.inputOpen() && pair.host.inputOpen(); }, 10s));

  const auto sawSize = [&](int width, int height) {
    const auto videos = pair.controller.eventsOf<RemoteVideoEvent>();
    return !videos.empty() && videos.back().video.width == width && videos.back().video.height == height;
  };
  const auto lastMonitors = [&]() -> std::optional<MonitorsMessage> {
    const auto events = pair.controller.eventsOf<MonitorsEvent>();
    if (events.empty()) return std::nullopt;
    return events.back().monitors;
  };
  ASSERT_TRUE(runEventsUntil([&] { return lastMonitors().has_value(); }, 10s));
  // The server's order (it lists the primary one first).
  const MonitorsMessage first = *lastMonitors();
  ASSERT_EQ(first.monitors.size(), 2u);
  const std::size_t wide = first.monitors[0].name == "quelma-wide" ? 0 : 1;
  const std::size_t narrow = 1 - wide;
  EXPECT_EQ(first.monitors[wide], (MonitorInfo{"quelma-wide", 0, 0, 1280, 1080, false}));
  EXPECT_EQ(first.monitors[narrow], (MonitorInfo{"quelma-narrow", 1280, 0, 640, 1080, true}));
  EXPECT_EQ(first.shared, MonitorChoice{narrow});
  ASSERT_TRUE(runEventsUntil([&] { return sawSize(640, 1080); }, 15s));

  pair.controller.bridge->sendInput(encodeMonitorPick({wide}));
  EXPECT_TRUE(runEventsUntil([&] { return sawSize(1280, 1080); }, 10s));
  EXPECT_EQ(lastMonitors()->shared, MonitorChoice{wide});
  // The injected input follows the picture.
  ASSERT_FALSE(pair.host.sink->areas.empty());
  EXPECT_EQ(pair.host.sink->areas.back(), (InputArea{false, 0, 0, 1280, 1080}));

  pair.controller.bridge->sendInput(encodeMonitorPick({AllMonitors{}}));
  EXPECT_TRUE(runEventsUntil([&] { return sawSize(1920, 1080); }, 10s));
  EXPECT_EQ(lastMonitors()->shared, MonitorChoice{AllMonitors{}});
  EXPECT_EQ(pair.host.sink->areas.back(), (InputArea{true}));

  // The picked monitor goes: the primary one comes back, and the controller is told.
  pair.controller.bridge->sendInput(encodeMonitorPick({wide}));
  ASSERT_TRUE(runEventsUntil([&] { return sawSize(1280, 1080); }, 10s));
  split.set({{"quelma-left", 0, 0, 1000, 1080, true}, {"quelma-right", 1000, 0, 920, 1080, false}});
  EXPECT_TRUE(runEventsUntil([&] { return sawSize(1000, 1080) && lastMonitors()->fellBack; }, 10s));
  const MonitorsMessage after = *lastMonitors();
  ASSERT_TRUE(std::holds_alternative<std::size_t>(after.shared));
  EXPECT_EQ(after.monitors[std::get<std::size_t>(after.shared)].name, "quelma-left");
  EXPECT_TRUE(pair.host.eventsOf<CaptureErrorEvent>().empty());
  EXPECT_EQ(pair.host.bridge->hasPeer(), true);
}

// Three monitors of three sizes: the controller hears all three, and each pick (the third, then
// all of them, then the first) changes the picture to that area and moves where input lands.
TEST(LiveX11Capture, ThreeMonitorsEachPickedInTurnAndInputFollows) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
  testing::SplitScreen split({{"quelma-one", 0, 0, 640, 1080, false},
                              {"quelma-two", 640, 0, 800, 600, true},
                              {"quelma-three", 1440, 0, 480, 1080, false}});
  ASSERT_TRUE(split.valid());
  QtClock clock;
  auto options = testing::loopbackOptions();
  options.host.capture = gst::LiveWebrtcOptions::Capture::x11;
  testing::LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  const auto sawSize = [&](int width, int height) {
    const auto videos = pair.controller.eventsOf<RemoteVideoEvent>();
    return !videos.empty() && videos.back().video.width == width && videos.back().video.height == height;
  };
  const auto lastMonitors = [&]() -> std::optional<MonitorsMessage> {
    const auto events = pair.controller.eventsOf<MonitorsEvent>();
    if (events.empty()) return std::nullopt;
    return events.back().monitors;
  };
  const auto lastArea = [&]() -> std::optional<InputArea> {
    if (pair.host.sink->areas.empty()) return std::nullopt;
    return pair.host.sink->areas.back();
  };
  ASSERT_TRUE(runEventsUntil([&] { return lastMonitors() && sawSize(800, 600); }, 15s));
  const MonitorsMessage list = *lastMonitors();
  ASSERT_EQ(list.monitors.size(), 3u);
  const auto indexOf = [&](const std::string& name) {
    for (std::size_t i = 0; i < list.monitors.size(); ++i) {
      if (list.monitors[i].name == name) return i;
    }
    ADD_FAILURE() << name << " is not listed";
    return std::size_t{0};
  };
  EXPECT_EQ(list.shared, MonitorChoice{indexOf("quelma-two")});
  EXPECT_EQ(lastArea(), (InputArea{false, 640, 0, 800, 600}));

  struct Step {
    MonitorChoice pick;
    int width, height;
    InputArea area;
  };
  const Step steps[] = {
      {indexOf("quelma-three"), 480, 1080, InputArea{false, 1440, 0, 480, 1080}},
      {AllMonitors{}, 1920, 1080, InputArea{true}},
      {indexOf("quelma-one"), 640, 1080, InputArea{false, 0, 0, 640, 1080}},
  };
  for (const auto& step : steps) {
    pair.controller.bridge->sendInput(encodeMonitorPick({step.pick}));
    EXPECT_TRUE(runEventsUntil([&] { return sawSize(step.width, step.height) && lastArea() == step.area; }, 10s))
        << step.width << "x" << step.height;
    EXPECT_EQ(lastMonitors()->shared, step.pick);
  }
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
