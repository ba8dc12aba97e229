#include <gtest/gtest.h>

#include "app/base/tasks.h"
#include "app/base/testing/fake_clock.h"
#include "app/session/clipboard/testing/fake_local_clipboard.h"
#include "app/session/flow/controller_peer_flow.h"
#include "app/session/flow/host_peer_flow.h"
#include "app/session/flow/testing/flow_fakes.h"
#include "app/session/watch/testing/fake_session_backend.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

IceConfig turnConfig(bool relayOnly = false) {
  return IceConfig({IceServer{{"turn:127.0.0.1:3478"}, "u", "c"}}, relayOnly);
}

class PeerFlowTest : public ::testing::Test {
public:
  FakeClock clock;
  testing::FakePeerBridge bridge;
  std::shared_ptr<testing::FakeSignalingChannel> channel = std::make_shared<testing::FakeSignalingChannel>();
  testing::FakeSessionBackend sessions;
  testing::FakeLocalClipboard clipboard;
  IceConfig ice = turnConfig();
  bool clipAllowed = true;
  std::vector<std::string> ends;
  std::vector<std::string> byes;
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> peerInfos;

  PeerFlowInputs inputs() {
    PeerFlowInputs in;
    in.channel = channel;
    in.clipboard = &clipboard;
    in.clipboardAllowed = [this] { return clipAllowed; };
    in.iceResolver = [this]() -> QCoro::Task<IceConfig> { co_return ice; };
    in.mode = SessionMode::control;
    in.onEnd = [this](const std::string& reason) { ends.push_back(reason); };
    in.onPeerBye = [this](const std::string& reason) { byes.push_back(reason); };
    in.bridge = &bridge;
    in.sessionId = "s1";
    in.sessions = &sessions;
    in.clock = &clock;
    return in;
  }
  std::shared_ptr<HostPeerFlow> host() {
    auto flow = HostPeerFlow::create(inputs(), QuelmaPlatform::windows);
    flow->start();
    return flow;
  }
  std::shared_ptr<ControllerPeerFlow> controller() {
    ControllerFlowCallbacks callbacks;
    callbacks.onPeerInfo = [this](auto platform, auto name) { peerInfos.emplace_back(platform, name); };
    auto flow = ControllerPeerFlow::create(inputs(), callbacks);
    flow->start();
    return flow;
  }
  static IceSignal candidate(const std::string& text, int line = 0) { return IceSignal{text, "0", line}; }
};

TEST_F(PeerFlowTest, HostOffersAtOnceAndReoffersWithItsCandidatesOnReadyUntilTheAnswer) {
  auto flow = host();
  ASSERT_EQ(bridge.created.size(), 1u);
  EXPECT_EQ(bridge.created[0].role, PeerRole::host);
  ASSERT_EQ(channel->sent.size(), 1u);
  const auto offer = std::get<OfferSignal>(channel->sent[0]);
  EXPECT_EQ(offer.platform, "windows");

  bridge.publish(IceCandidateEvent{{"c1", "0", 0}});
  bridge.publish(IceCandidateEvent{{"c2", "0", 0}});
  channel->sent.clear();
  channel->deliver(ReadySignal{});
  channel->deliver(ReadySignal{});
  ASSERT_EQ(channel->sent.size(), 6u);
  EXPECT_EQ(channel->sent[0], SignalMessage(offer));
  EXPECT_EQ(channel->sent[1], SignalMessage(candidate("c1")));
  EXPECT_EQ(channel->sent[2], SignalMessage(candidate("c2")));

  channel->deliver(AnswerSignal{"first"});
  channel->deliver(AnswerSignal{"second"});
  ASSERT_EQ(bridge.remoteDescriptions.size(), 1u);
  EXPECT_EQ(bridge.remoteDescriptions[0], (SessionDescription{"answer", "first"}));
  channel->sent.clear();
  channel->deliver(ReadySignal{});
  EXPECT_TRUE(channel->sent.empty());
  spawn(flow->dispose());
}

TEST_F(PeerFlowTest, ControllerSaysReadyOftenAtFirstThenEverySecondForAMinute) {
  auto flow = controller();
  // At once, at 100 ms, every 250 ms until 3 s (a first one lost to a subscription still joining
  // costs little), then on each whole second under a minute.
  const std::vector<std::pair<Duration, std::size_t>> schedule{
      {99ms, 1}, {1ms, 2}, {149ms, 2}, {1ms, 3}, {250ms, 4}, {2500ms, 14}, {999ms, 14}, {1ms, 15}, {55s, 70}, {5s, 70}};
  Duration elapsed{};
  for (const auto& [step, expected] : schedule) {
    clock.advance(step);
    elapsed += step;
    EXPECT_EQ(channel->count("ready"), expected) << "at " << elapsed.count() << " ns";
  }
  EXPECT_EQ(clock.pendingTimers(), 0u);
  spawn(flow->dispose());
}

TEST_F(PeerFlowTest, ControllerStopsSayingReadyOnConnect) {
  auto flow = controller();
  clock.advance(3s);
  bridge.publish(ConnectionStateEvent{PeerConnectionState::connected});
  clock.advance(10s);
  EXPECT_EQ(channel->count("ready"), 14u);  // at once, 100 ms, then every 250 ms up to 3 s
  EXPECT_EQ(sessions.markedActive, std::vector<std::string>{"s1"});
  bridge.publish(ConnectionStateEvent{PeerConnectionState::connected});
  EXPECT_EQ(sessions.markedActive.size(), 1u);
  spawn(flow->dispose());
}

TEST_F(PeerFlowTest, ControllerAnswersOnceAndRepeatsItsAnswerForARepeatedOffer) {
  auto flow = controller();
  channel->deliver(OfferSignal{"offer", "windows", std::nullopt});
  channel->deliver(OfferSignal{"offer", "windows", std::nullopt});
  EXPECT_EQ(bridge.answers, 1);
  ASSERT_EQ(bridge.created.size(), 1u);
  EXPECT_EQ(bridge.created[0].role, PeerRole::controller);
  EXPECT_EQ(bridge.remoteDescriptions, (std::vector<SessionDescription>{{"offer", "offer"}}));
  EXPECT_EQ(channel->count("answer"), 2u);
  EXPECT_EQ(peerInfos.size(), 1u);
  EXPECT_EQ(peerInfos[0].first, "windows");
  channel->deliver(AnswerSignal{"ignored"});
  EXPECT_EQ(bridge.remoteDescriptions.size(), 1u);
  spawn(flow->dispose());
}

TEST_F(PeerFlowTest, CandidatesBeforeTheOfferWaitAndDuplicatesGoOverOnce) {
  auto flow = controller();
  channel->deliver(candidate("a"));
  channel->deliver(candidate("b"));
  channel->deliver(candidate("a"));
  channel->deliver(candidate("a", 1));  // another line: a different candidate
  EXPECT_TRUE(bridge.candidates.empty());
  channel->deliver(OfferSignal{"offer", std::nullopt, std::nullopt});
  ASSERT_EQ(bridge.candidates.size(), 3u);
  EXPECT_EQ(bridge.candidates[0].candidate, "a");
  EXPECT_EQ(bridge.candidates[1].candidate, "b");
  EXPECT_EQ(bridge.candidates[2].sdpMLineIndex, 1);
  channel->deliver(candidate("b"));
  channel->deliver(candidate("c"));
  EXPECT_EQ(bridge.candidates.size(), 4u);
  spawn(flow->dispose());
}

TEST_F(PeerFlowTest, DisposeDuringCreatePeerClosesThePeerOnceItExistsAndSendsNothing) {
  bridge.holdCreatePeer = Completer<void>();
  auto held = *bridge.holdCreatePeer;
  auto flow = controller();
  channel->deliver(OfferSignal{"offer", std::nullopt, std::nullopt});
  ASSERT_EQ(bridge.created.size(), 1u);
  channel->sent.clear();
  spawn(flow->dispose());
  EXPECT_EQ(bridge.closes, 0);
  EXPECT_EQ(channel->closes, 1);
  held.complete();
  EXPECT_EQ(bridge.closes, 1);
  EXPECT_EQ(bridge.answers, 0);
  EXPECT_TRUE(channel->sent.empty());
  EXPECT_TRUE(ends.empty());
}

TEST_F(PeerFlowTest, DisconnectGraceOfTenSeconds) {
  auto flow = host();
  bridge.publish(ConnectionStateEvent{PeerConnectionState::connected});
  bridge.publish(ConnectionStateEvent{PeerConnectionState::disconnected});
  clock.advance(9s);
  bridge.publish(ConnectionStateEvent{PeerConnectionState::connected});
  clock.advance(30s);
  EXPECT_TRUE(ends.empty());
  bridge.publish(ConnectionStateEvent{PeerConnectionState::disconnected});
  clock.advance(5s);
  bridge.publish(ConnectionStateEvent{PeerConnectionState::disconnected});  // does not restart the grace
  clock.advance(5s);
  EXPECT_EQ(ends, std::vector<std::string>{"network_lost"});
  bridge.publish(ConnectionStateEvent{PeerConnectionState::failed});
  EXPECT_EQ(ends.size(), 1u);  // on end runs once
  spawn(flow->dispose());
}

TEST_F(PeerFlowTest, EndReasons) {
  struct Case {
    std::string name;
    std::function<void(PeerFlowTest&)> setUp;
    bool asHost;
    std::function<void(PeerFlowTest&)> act;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"failed",
       {},
       true,
       [](PeerFlowTest& t) { t.bridge.publish(ConnectionStateEvent{PeerConnectionState::failed}); },
       {"connection_failed"}},
      {"relay-only without TURN",
       [](PeerFlowTest& t) {
         t.ice = IceConfig({IceServer{{"stun:a"}, {}, {}}}, true);
       },
       true,
       {},
       {"relay_unavailable"}},
      {"create peer fails", [](PeerFlowTest& t) { t.bridge.failCreatePeer = true; }, true, {}, {"connection_failed"}},
      {"signaling lost before connecting",
       {},
       false,
       [](PeerFlowTest& t) { t.channel->lose(); },
       {"connection_failed"}},
      {"signaling lost after connecting",
       {},
       false,
       [](PeerFlowTest& t) {
         t.bridge.publish(ConnectionStateEvent{PeerConnectionState::connected});
         t.channel->lose();
       },
       {}},
      {"host capture failed",
       {},
       true,
       [](PeerFlowTest& t) { t.bridge.publish(CaptureErrorEvent{"no display"}); },
       {"capture_failed"}},
      {"controller capture error is only logged",
       {},
       false,
       [](PeerFlowTest& t) { t.bridge.publish(CaptureErrorEvent{"x"}); },
       {}},
      {"signal send failures never end", [](PeerFlowTest& t) { t.channel->failSends = true; }, true, {}, {}},
  };
  for (const auto& c : cases) {
    bridge.created.clear();
    bridge.failCreatePeer = false;
    ends.clear();
    ice = turnConfig();
    channel = std::make_shared<testing::FakeSignalingChannel>();
    if (c.setUp) c.setUp(*this);
    std::shared_ptr<PeerFlow> flow =
        c.asHost ? std::shared_ptr<PeerFlow>(host()) : std::shared_ptr<PeerFlow>(controller());
    if (c.act) c.act(*this);
    EXPECT_EQ(ends, c.expected) << c.name;
    if (c.name == "relay-only without TURN") {
      EXPECT_TRUE(bridge.created.empty());
    }
    spawn(flow->dispose());
    bridge.publish(ConnectionStateEvent{PeerConnectionState::failed});
    EXPECT_EQ(ends, c.expected) << c.name << " (after dispose)";
  }
}

TEST_F(PeerFlowTest, ByeGoesToTheOwnerAndSendByeSends) {
  auto flow = host();
  channel->deliver(ByeSignal{"host_revoked"});
  EXPECT_EQ(byes, std::vector<std::string>{"host_revoked"});
  EXPECT_TRUE(ends.empty());
  flow->sendBye("user");
  EXPECT_EQ(channel->sent.back(), SignalMessage(ByeSignal{"user"}));
  spawn(flow->dispose());
  flow->sendBye("user");
  EXPECT_EQ(channel->count("bye"), 1u);
  EXPECT_EQ(channel->listeners(), 0u);
  EXPECT_EQ(bridge.eventListeners(), 0u);
  EXPECT_EQ(bridge.closes, 1);
}

TEST_F(PeerFlowTest, HostSendsClipboardCopiesWhileTheInputChannelIsOpenAndControlIsAllowed) {
  auto flow = host();
  bridge.publish(DataChannelStateEvent{true});
  clipboard.copy("one");
  clock.advance(500ms);
  EXPECT_EQ(bridge.clipboards, std::vector<std::string>{"one"});
  clipAllowed = false;
  flow->clipboardModeChanged();
  clipboard.copy("two");
  clock.advance(500ms);
  bridge.publish(DataChannelStateEvent{false});
  clipAllowed = true;
  bridge.publish(DataChannelStateEvent{true});
  clipboard.copy("three");
  clock.advance(500ms);
  EXPECT_EQ(bridge.clipboards, (std::vector<std::string>{"one", "three"}));
  spawn(flow->dispose());
  clipboard.copy("four");
  clock.advance(500ms);
  EXPECT_EQ(bridge.clipboards.size(), 2u);
}

TEST_F(PeerFlowTest, ControllerWritesReceivedClipboardOnlyWhenAllowedAndFitting) {
  auto flow = controller();
  bridge.publish(ClipboardEvent{"hello"});
  clipAllowed = false;
  bridge.publish(ClipboardEvent{"view only"});
  clipAllowed = true;
  bridge.publish(ClipboardEvent{std::string(200000, 'x')});
  EXPECT_EQ(clipboard.written, std::vector<std::string>{"hello"});
  spawn(flow->dispose());
}

TEST_F(PeerFlowTest, ControllerInputIsDroppedUntilThePeerAndInputChannelExist) {
  auto flow = controller();
  const InputMessage message{ReleaseAllInput{}};
  flow->sendInput(message);
  channel->deliver(OfferSignal{"offer", std::nullopt, std::nullopt});
  flow->sendInput(message);
  bridge.publish(DataChannelStateEvent{true});
  flow->sendInput(message);
  EXPECT_EQ(flow->inputSent(), 1);
  EXPECT_EQ(flow->inputDropped(), 2);
  EXPECT_EQ(bridge.inputs.size(), 1u);
  spawn(flow->dispose());
  flow->sendInput(message);
  EXPECT_EQ(flow->inputDropped(), 3);
}

}  // namespace
}  // namespace quelma
