// Relay-only through a coturn the test starts on loopback: only relay candidates are gathered and
// the two bridges still connect. Through a UDP hop of the test's own in front of the relay, a slow
// link and outages of the relay path show how the bridges judge the link.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <iostream>

#include "app/session/webrtc/frame_source.h"
#include "app/session/webrtc/gst/testing/loopback_pair.h"
#include "app/session/webrtc/gst/testing/relay_server.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::runEventsUntil;
using testing::runTask;
using testing::UdpForwarder;

class RelayTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string failure = relay.start();
    ASSERT_TRUE(failure.empty()) << failure;
  }

  QtClock clock;
  testing::TestRelayServer relay;
};

TEST_F(RelayTest, RelayOnlyGathersOnlyRelayCandidatesAndConnects) {
  auto options = testing::loopbackOptions();
  options.iceServers = {relay.iceServer()};
  options.relayOnly = true;
  options.statsPeriod = 1s;
  testing::LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected(30s));
  ASSERT_FALSE(pair.host.localCandidates.empty());
  ASSERT_FALSE(pair.controller.localCandidates.empty());
  for (const auto* side : {&pair.host, &pair.controller}) {
    for (const auto& candidate : side->localCandidates) {
      EXPECT_NE(candidate.candidate.find(" typ relay"), std::string::npos) << candidate.candidate;
    }
  }
  ASSERT_TRUE(runEventsUntil([&] { return !pair.host.eventsOf<StatsEvent>().empty(); }, 10s));
  EXPECT_EQ(pair.host.eventsOf<StatsEvent>().back().stats.candidateType, "relay");
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 10s));
}

// One refused server must not cost the connection: a malformed TURN address and a malformed STUN
// address before the good relay are skipped, and the session still connects through the relay.
TEST_F(RelayTest, RefusedServersAreSkippedAndTheRestStillConnect) {
  auto options = testing::loopbackOptions();
  options.iceServers = {
      IceServer{{"turn:?transport=udp"}, "user", "secret"},
      IceServer{{"stun:", "stun:127.0.0.1:" + std::to_string(relay.port())}, std::nullopt, std::nullopt},
      relay.iceServer()};
  options.relayOnly = true;
  testing::LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected(30s));
  for (const auto& candidate : pair.host.localCandidates) {
    EXPECT_NE(candidate.candidate.find(" typ relay"), std::string::npos) << candidate.candidate;
  }
}

// Both peers reach the relay only through `forwarder`.
testing::LoopbackOptions relayedThrough(const testing::TestRelayServer& relay, const UdpForwarder& forwarder,
                                        int width = 320, int height = 240) {
  auto options = testing::loopbackOptions(width, height);
  options.iceServers = {relay.iceServer(forwarder.port())};
  options.relayOnly = true;
  return options;
}

bool bothIn(const testing::LoopbackPair& pair, PeerConnectionState state) {
  return pair.host.lastState() == state && pair.controller.lastState() == state;
}

bool eitherReported(const testing::LoopbackPair& pair, PeerConnectionState state) {
  for (const auto* side : {&pair.host, &pair.controller}) {
    for (const auto& event : side->eventsOf<ConnectionStateEvent>()) {
      if (event.state == state) return true;
    }
  }
  return false;
}

// A healthy session on a slow link: a screen sent at about 1.4 Mbit/s over a 2 Mbit/s relay path,
// with a controller that sends nothing of its own, is never reported silent, and video keeps coming.
TEST_F(RelayTest, ASlowRelayedLinkKeepsASessionConnected) {
  UdpForwarder forwarder(relay.port(), 2'000'000);
  auto options = relayedThrough(relay, forwarder, 1280, 720);
  options.host.syntheticPattern = "snow";  // noise: the encoder spends its whole budget
  testing::LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected(30s));
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 15s));
  auto frames =
      FrameSourceRegistry::instance().find(pair.controller.eventsOf<RemoteVideoEvent>().back().video.frameSourceId);
  ASSERT_TRUE(frames);
  const std::uint64_t bytesBefore = forwarder.forwardedBytes();
  QElapsedTimer elapsed;
  elapsed.start();
  runEventsUntil([&] { return eitherReported(pair, PeerConnectionState::disconnected); }, 20s);
  const auto seconds = static_cast<double>(elapsed.elapsed()) / 1000;
  std::cout << "forwarded " << (forwarder.forwardedBytes() - bytesBefore) * 8 / seconds / 1000 << " kbit/s over "
            << seconds << " s, dropped " << forwarder.droppedPackets() << " packets\n";
  EXPECT_FALSE(eitherReported(pair, PeerConnectionState::disconnected));
  const auto seen = frames->framesArrived();
  EXPECT_TRUE(runEventsUntil([&] { return frames->framesArrived() >= seen + 10; }, 5s));
}

// A short outage of the relay path: both sides report the link disconnected, and connected again
// once traffic flows, well within the grace before a session is given up (a longer outage: see
// the flows' relay test).
TEST_F(RelayTest, AFiveSecondRelayOutageIsReportedAndRecovers) {
  UdpForwarder forwarder(relay.port());
  testing::LoopbackPair pair(clock, relayedThrough(relay, forwarder));
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected(30s));
  forwarder.setPaused(true);
  QElapsedTimer outage;
  outage.start();
  ASSERT_TRUE(runEventsUntil([&] { return bothIn(pair, PeerConnectionState::disconnected); }, 5s));
  QElapsedTimer disconnected;
  disconnected.start();
  runEventsUntil([&] { return outage.elapsed() >= 5000; }, 5s);
  forwarder.setPaused(false);
  ASSERT_TRUE(runEventsUntil([&] { return bothIn(pair, PeerConnectionState::connected); }, 10s));
  EXPECT_LT(disconnected.elapsed(), 10000);
  EXPECT_FALSE(eitherReported(pair, PeerConnectionState::failed));
}

}  // namespace
}  // namespace quelma
