// A live pair over a lossy link: the test moves itself into a network namespace of its own (root
// only, else skipped) whose loopback drops 5 % of the UDP packets at random (nftables). Frames
// keep arriving, the viewer asks for what was lost and the host resends it, and FEC goes with the
// video.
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

// Before main, while the process has one thread: it moves into a network namespace of its own,
// so that every thread started later (the pipelines', the ICE agent's) sends there. Once the pair
// is connected, its loopback drops kLossPercent of the UDP packets, and all TCP, so that ICE
// cannot carry the media around the loss. Not when only listing the tests.
constexpr int kLossPercent = 5;

bool listingOnly() {
  std::ifstream file("/proc/self/cmdline");
  const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return line.find("--gtest_list_tests") != std::string::npos;
}

const bool ownNamespace = [] {
  if (geteuid() != 0 || listingOnly() || unshare(CLONE_NEWNET) != 0) return false;
  return std::system(
             "ip link set lo up && nft add table inet lossy && nft add chain inet lossy out "
             "'{ type filter hook output priority 0; }'") == 0;
}();

bool startLosing() {
  const std::string rules = "nft add rule inet lossy out meta l4proto udp numgen random mod 100 '<' " +
                            std::to_string(kLossPercent) + " drop && nft add rule inet lossy out meta l4proto tcp drop";
  return std::system(rules.c_str()) == 0;
}

TEST(LiveLossTest, FramesKeepArrivingAndLostPacketsAreResent) {
  if (!ownNamespace) GTEST_SKIP() << "needs root, a network namespace and nft";
  QtClock clock;
  // A larger moving picture, so that each frame is several packets.
  auto options = testing::loopbackOptions(1280, 720);
  options.statsPeriod = 1s;
  options.host.peer.forwardErrorCorrection = true;
  LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 30s);
  ASSERT_TRUE(pair.waitConnected(30s));
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 20s));
  auto frames =
      FrameSourceRegistry::instance().find(pair.controller.eventsOf<RemoteVideoEvent>().front().video.frameSourceId);
  ASSERT_TRUE(frames);
  ASSERT_TRUE(startLosing());
  // No second of ten passes without a new picture: a loss is mended, never waited out.
  for (int second = 0; second < 10; ++second) {
    const auto before = frames->framesArrived();
    runEventsUntil([] { return false; }, 1s);
    EXPECT_GT(frames->framesArrived(), before) << "no picture in second " << second;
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
  // With FEC offered, at this loss the host sends it behind the video (negotiated with the viewer,
  // which rebuilds from it what it can), and the picture kept coming with it.
  EXPECT_GT(sent.fecProtected, 0u);
  EXPECT_GT(host->fecPercentage(), 0);
  // Random loss that retransmission mends is no congestion: the host keeps its frame rate (the
  // viewer's reports about the retransmissions must not read as silence).
  const auto samples = pair.host.eventsOf<StatsEvent>();
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples.back().stats.targetFps, 30.0);
}

}  // namespace
}  // namespace quelma
