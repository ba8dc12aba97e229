// A live session over a slow link: the test moves into a network namespace of its own (root only)
// whose loopback a token bucket limits, and the host's video must follow it.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include "app/session/webrtc/frame_source.h"
#include "app/session/webrtc/gst/testing/loopback_pair.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPair;
using testing::runEventsUntil;
using testing::runTask;

// Only this test's process is moved; ctest runs each test in a process of its own.
bool intoSlowNamespace(const char* rate) {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
  const std::string command =
      std::string("ip link set lo up && tc qdisc add dev lo root tbf rate ") + rate + " burst 16kb latency 300ms";
  return std::system(command.c_str()) == 0;
}

TEST(LiveLinkTest, OnALinkSlowerThanThePictureWantsTheVideoFollowsItAndKeepsMoving) {
  if (!intoSlowNamespace("700kbit")) GTEST_SKIP() << "needs root, unshare and tc";
  QtClock clock;
  // Noise at 1280×720 asks for 1.4 Mbit/s and starts at 1 Mbit/s: the link carries half of that.
  auto options = testing::loopbackOptions(1280, 720);
  options.host.syntheticPattern = "snow";
  options.statsPeriod = 1s;
  LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(runEventsUntil(
      [&] {
        const auto stats = pair.host.eventsOf<StatsEvent>();
        return !stats.empty() && stats.back().stats.targetKbps && *stats.back().stats.targetKbps < 700;
      },
      20s))
      << "the target never went below the link's rate";
  ASSERT_FALSE(pair.controller.eventsOf<RemoteVideoEvent>().empty());
  auto frames =
      FrameSourceRegistry::instance().find(pair.controller.eventsOf<RemoteVideoEvent>().front().video.frameSourceId);
  ASSERT_TRUE(frames);
  // Pictures keep arriving with the link full: the queue did not swallow them.
  const auto seen = frames->framesArrived();
  EXPECT_TRUE(runEventsUntil([&] { return frames->framesArrived() >= seen + 20; }, 5s));
}

}  // namespace
}  // namespace quelma
