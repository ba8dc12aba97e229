// A live pair over a lossy link: the test moves itself into a network namespace of its own (root
// only, else skipped) whose loopback drops 5 % of the UDP packets at random (nftables). Frames
// keep arriving, the viewer asks for what was lost and the host resends it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sched.h>
#include <unistd.h>

#include "app/base/log.h"
#include "app/session/webrtc/frame_source.h"
#include "app/session/webrtc/gst/testing/loopback_pair.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPair;
using testing::runEventsUntil;
using testing::runTask;

// Before main, while the process has one thread: it moves into a network namespace of its own
// whose loopback drops kLossPercent of the UDP packets, so that every thread started later (the
// pipelines', the ICE agent's) sends there. Not when only listing the tests.
constexpr int kLossPercent = 5;

bool listingOnly() {
  std::ifstream file("/proc/self/cmdline");
  const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return line.find("--gtest_list_tests") != std::string::npos;
}

const bool lossyLink = [] {
  if (geteuid() != 0 || listingOnly() || unshare(CLONE_NEWNET) != 0) return false;
  const std::string rule = "ip link set lo up && nft add table inet lossy && nft add chain inet lossy out "
                           "'{ type filter hook output priority 0; }' && nft add rule inet lossy out meta l4proto udp "
                           "numgen random mod 100 '<' " +
                           std::to_string(kLossPercent) + " drop";
  return std::system(rule.c_str()) == 0;
}();

TEST(LiveLossTest, FramesKeepArrivingAndLostPacketsAreResent) {
  if (!lossyLink) GTEST_SKIP() << "needs root, a network namespace and nft";
  QtClock clock;
  // A larger moving picture, so that each frame is several packets.
  LoopbackPair pair(clock, testing::loopbackOptions(1280, 720));
  runTask(pair.negotiate(), 30s);
  ASSERT_TRUE(pair.waitConnected(30s));
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 20s));
  auto frames = FrameSourceRegistry::instance().find(pair.controller.eventsOf<RemoteVideoEvent>().front().video.textureId);
  ASSERT_TRUE(frames);
  // Every second of ten shows frames: a loss is mended, not waited out until a key frame.
  for (int second = 0; second < 10; ++second) {
    const auto before = frames->framesArrived();
    runEventsUntil([] { return false; }, 1s);
    EXPECT_GE(frames->framesArrived() - before, 10u) << "second " << second;
  }
  const auto host = pair.host.api->lastConnection();
  const auto viewer = pair.controller.api->lastConnection();
  ASSERT_TRUE(host && viewer);
  const gst::RepairCounts sent = host->repairCounts();
  const gst::RepairCounts received = viewer->repairCounts();
  appLog("host: " + sent.describe());
  appLog("viewer: " + received.describe());
  EXPECT_GT(received.asked, 0u);
  EXPECT_GT(sent.resendRequests, 0u);
  EXPECT_GT(sent.resent, 0u);
  EXPECT_GT(received.repaired, 0u);
}

}  // namespace
}  // namespace quelma
