// Two live bridges in one process over loopback: a host sharing a synthetic moving pattern and a
// controller viewing and driving it.
#include <gtest/gtest.h>

#include "app/base/log.h"
#include "app/protocol/clip_message.h"
#include "app/session/webrtc/frame_source.h"
#include "app/session/webrtc/gst/testing/loopback_pair.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPair;
using testing::runEventsUntil;
using testing::runTask;

class LiveBridgeTest : public ::testing::Test {
protected:
  QtClock clock;
};

TEST_F(LiveBridgeTest, ConnectsShowsVideoOfTheRightSizeAndCarriesInputInOrder) {
  LoopbackPair pair(clock, testing::loopbackOptions(320, 240));
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());

  // Video: the controller's renderer reports the host's frame size and frames keep arriving.
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 15s));
  const RemoteVideo video = pair.controller.eventsOf<RemoteVideoEvent>().front().video;
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.height, 240);
  auto frames = FrameSourceRegistry::instance().find(video.frameSourceId);
  ASSERT_TRUE(frames);
  const auto seen = frames->framesArrived();
  EXPECT_TRUE(runEventsUntil([&] { return frames->framesArrived() >= seen + 10; }, 5s));
  EXPECT_EQ(frames->latestFrame().size(), QSize(320, 240));

  // The controller's one ping comes back, and the host's pong opens the files channel both ways.
  EXPECT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<DataChannelPingEvent>().empty(); }, 5s));
  EXPECT_TRUE(
      runEventsUntil([&] { return !pair.controller.filesChannels.empty() && !pair.host.filesChannels.empty(); }, 5s));

  // Input arrives at the host's sink in the order sent.
  std::vector<std::string> sent;
  for (int i = 0; i < 200; ++i) {
    const InputMessage message(MouseMoveInput{i / 200.0, 0.5});
    sent.push_back(message.encode());
    pair.controller.bridge->sendInput(message);
  }
  ASSERT_TRUE(runEventsUntil([&] { return pair.host.sink->injected.size() >= sent.size(); }, 5s));
  EXPECT_EQ(pair.host.sink->injected, sent);

  // In view mode only releases pass.
  pair.host.bridge->setInputMode(SessionMode::view);
  pair.host.sink->injected.clear();
  pair.controller.bridge->sendInput(InputMessage(MouseDownInput{0, 0.5, 0.5}));
  pair.controller.bridge->sendInput(InputMessage(KeyDownInput{458756, false}));
  pair.controller.bridge->sendInput(InputMessage(MouseUpInput{0, 0.5, 0.5}));
  pair.controller.bridge->sendInput(InputMessage(ReleaseAllInput{}));
  ASSERT_TRUE(runEventsUntil([&] { return pair.host.sink->injected.size() >= 2; }, 5s));
  runEventsUntil([] { return false; }, 200ms);
  EXPECT_EQ(pair.host.sink->injected, (std::vector<std::string>{InputMessage(MouseUpInput{0, 0.5, 0.5}).encode(),
                                                                InputMessage(ReleaseAllInput{}).encode()}));
  EXPECT_EQ(pair.host.bridge->viewModeDrops(), 2u);
}

// webrtcbin 1.22 negotiates the default 64 KiB per message: a copy over it cannot travel, and the
// host hears so instead of losing it silently.
TEST_F(LiveBridgeTest, ClipboardCopiesOverTheNegotiatedMessageSizeAreReportedNotLost) {
  LoopbackPair pair(clock, testing::loopbackOptions());
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());

  const std::string small = "copied on the host: ünïcode \"quoted\"";
  const std::string large(120 * 1024, 'x');                // fits the clipboard limit, not a 64 KiB message
  const std::string fits(60000, 'f');                      // fits both
  const std::string tooLarge(clipMessageLimitBytes, 'z');  // its message is over the clipboard limit
  for (const auto* text : {&small, &tooLarge, &large, &fits}) pair.host.bridge->sendClipboard(*text);
  ASSERT_TRUE(runEventsUntil([&] { return pair.controller.eventsOf<ClipboardEvent>().size() >= 2; }, 5s));
  runEventsUntil([] { return false; }, 300ms);
  const auto received = pair.controller.eventsOf<ClipboardEvent>();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].text, small);
  EXPECT_EQ(received[1].text, fits);
  EXPECT_EQ(pair.host.eventsOf<ClipboardNotSentEvent>(),
            (std::vector<ClipboardNotSentEvent>{{encodeClip(large).size(), 65536}}));
}

// Either peer may send anything on either channel: nothing of it ends the other side's session.
TEST_F(LiveBridgeTest, HostileMessagesOnTheChannelsLeaveTheSessionRunning) {
  LoopbackPair pair(clock, testing::loopbackOptions());
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(
      runEventsUntil([&] { return !pair.controller.filesChannels.empty() && !pair.host.filesChannels.empty(); }, 5s));

  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  const std::string hostile[] = {
      deep,
      R"({"t":"clip","text":)" + deep + "}",
      R"({"t":"ping","ts":)" + std::string(70, '[') + std::string(70, ']') + "}",
      R"({"t":"pong","files":"1","ts":{"a":[1,2]}})",
      R"({"t":"clip","text":{"a":1}})",
      R"({"t":5})",
      R"({"t":"mm","x":"left","y":null})",
      std::string(200000, 'a'),  // over any message this channel carries
      "not JSON",
  };
  for (const auto& text : hostile) {
    pair.controller.bridge->sendInput(text);
    pair.host.bridge->sendInput(text);
    pair.controller.filesChannels.front()->sendText(text.substr(0, 60000));
    pair.host.filesChannels.front()->sendText(text.substr(0, 60000));
  }
  const std::vector<std::uint8_t> noise{0xff, 0x00, 0x01, 0xfe};
  pair.controller.filesChannels.front()->sendBinary(noise);

  // The session still works both ways.
  const std::string move = InputMessage(MouseMoveInput{0.25, 0.75}).encode();
  pair.controller.bridge->sendInput(move);
  pair.host.bridge->sendClipboard("still here");
  ASSERT_TRUE(runEventsUntil(
      [&] {
        return !pair.host.sink->injected.empty() && pair.host.sink->injected.back() == move &&
               !pair.controller.eventsOf<ClipboardEvent>().empty();
      },
      10s));
  EXPECT_EQ(pair.controller.eventsOf<ClipboardEvent>(), std::vector<ClipboardEvent>{{"still here"}});
  EXPECT_EQ(pair.host.lastState(), PeerConnectionState::connected);
  EXPECT_EQ(pair.controller.lastState(), PeerConnectionState::connected);
  EXPECT_TRUE(pair.host.inputOpen() && pair.controller.inputOpen());
}

TEST_F(LiveBridgeTest, WithoutFilesSupportOnTheHostNoFilesChannelOpens) {
  auto options = testing::loopbackOptions();
  options.hostFiles = false;
  LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<DataChannelPingEvent>().empty(); }, 5s));
  runEventsUntil([] { return false; }, 500ms);
  EXPECT_TRUE(pair.controller.filesChannels.empty());
  EXPECT_TRUE(pair.host.filesChannels.empty());
}

TEST_F(LiveBridgeTest, StatisticsCarryOurFrameCountsAndTheCandidatePair) {
  auto options = testing::loopbackOptions();
  options.statsPeriod = 1s;
  LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(runEventsUntil(
      [&] {
        return pair.host.eventsOf<StatsEvent>().size() >= 2 && pair.controller.eventsOf<StatsEvent>().size() >= 2;
      },
      10s));
  for (const auto* side : {&pair.host, &pair.controller}) {
    const PeerStats stats = side->eventsOf<StatsEvent>().back().stats;
    EXPECT_GT(stats.bytes, 0);
    EXPECT_EQ(stats.width, 320);
    EXPECT_EQ(stats.height, 240);
    ASSERT_TRUE(stats.fps);
    EXPECT_GT(*stats.fps, 5.0);
    EXPECT_EQ(stats.candidateType, "host");
    EXPECT_EQ(stats.remoteCandidateType, "host");
  }
  // The host's line carries what its congestion control asks of the video (a 320×240 picture:
  // the floor) and the loss the viewer reports.
  const PeerStats host = pair.host.eventsOf<StatsEvent>().back().stats;
  EXPECT_EQ(host.targetKbps, 300.0);
  EXPECT_EQ(host.targetFps, 30.0);
  ASSERT_TRUE(host.lossPercent);
  EXPECT_EQ(*host.lossPercent, 0.0);
  EXPECT_FALSE(pair.controller.eventsOf<StatsEvent>().back().stats.targetKbps);
  EXPECT_TRUE(pair.host.eventsOf<CaptureErrorEvent>().empty());
}

TEST_F(LiveBridgeTest, CandidatesBeforeTheRemoteDescriptionAreAppliedAfterIt) {
  auto options = testing::loopbackOptions();
  options.candidatesBeforeAnswer = true;
  LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  EXPECT_GT(pair.heldAtHostBeforeAnswer, 0u);
  EXPECT_EQ(pair.host.bridge->pendingCandidates(), 0u);
  EXPECT_TRUE(pair.waitConnected());
}

TEST_F(LiveBridgeTest, AControllerThatVanishesShowsAsDisconnectedWithinSeconds) {
  LoopbackPair pair(clock, testing::loopbackOptions());
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  // The controller's side goes away without a word to the host (as when its process dies).
  runTask(pair.controller.bridge->closePeer());
  QElapsedTimer elapsed;
  elapsed.start();
  ASSERT_TRUE(runEventsUntil([&] { return pair.host.lastState() == PeerConnectionState::disconnected; }, 10s));
  EXPECT_LT(elapsed.elapsed(), 6000);
  EXPECT_EQ(pair.host.sink->calls.back(), "not connected");
}

TEST_F(LiveBridgeTest, ClosingAndRecreatingTwentyTimesNeverHangsAndReleasesEverything) {
  const std::size_t framesSourcesBefore = FrameSourceRegistry::instance().size();
  LoopbackPair pair(clock, testing::loopbackOptions(160, 120));
  for (int cycle = 0; cycle < 20; ++cycle) {
    runTask(pair.negotiate("cycle-" + std::to_string(cycle)), 20s);
    ASSERT_TRUE(pair.waitConnected()) << "cycle " << cycle;
    pair.host.events.clear();
    pair.controller.events.clear();
    pair.close();
    EXPECT_FALSE(pair.host.bridge->hasPeer());
    EXPECT_FALSE(pair.controller.bridge->hasPeer());
  }
  // What was posted to the main thread before the teardown drains, then nothing of ours is left.
  pair.host.filesChannels.clear();
  pair.controller.filesChannels.clear();
  EXPECT_TRUE(runEventsUntil(
      [&] {
        return gst::LivePeerConnection::instances() == 0 && gst::LiveDataChannel::instances() == 0 &&
               FrameSourceRegistry::instance().size() == framesSourcesBefore;
      },
      5s))
      << gst::LivePeerConnection::instances() << " connections, " << gst::LiveDataChannel::instances() << " channels, "
      << FrameSourceRegistry::instance().size() << " frame sources left";
}

}  // namespace
}  // namespace quelma
