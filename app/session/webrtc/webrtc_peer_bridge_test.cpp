#include "app/session/webrtc/webrtc_peer_bridge.h"

#include <gtest/gtest.h>

#include "app/base/log.h"
#include "app/base/testing/fake_clock.h"
#include "app/base/testing/run_task.h"
#include "app/protocol/clip_message.h"
#include "app/protocol/monitors_message.h"
#include "app/session/webrtc/media/monitor_choice.h"
#include "app/session/webrtc/testing/fake_webrtc_api.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using quelma::testing::runTask;
using testing::FakeDataChannel;
using testing::FakePeerConnection;
using testing::FakeWebrtcApi;

class RecordingSink final : public HostInputSink {
public:
  void inject(const std::string& message) override { calls.push_back("inject " + message); }
  void setConnected(bool connected) override { calls.push_back(connected ? "connected" : "not connected"); }
  void setMode(SessionMode mode) override { calls.push_back("mode " + std::string(sessionModeName(mode))); }
  void releaseHeldInput(std::string_view reason) override { calls.push_back("release " + std::string(reason)); }
  std::vector<std::string> calls;
};

const std::vector<IceServer> noServers;

class BridgeTest : public ::testing::Test {
protected:
  void SetUp() override {
    previousSink = setAppLogSink([this](std::string_view line) { logs.emplace_back(line); });
  }
  void TearDown() override { setAppLogSink(previousSink); }

  std::shared_ptr<WebrtcPeerBridge> makeBridge(bool files = true, bool withSink = true) {
    WebrtcPeerBridgeOptions options;
    options.files = files;
    options.shareSound = [this] { return shareSound; };
    if (withSink) options.hostInput = sink;
    auto made = WebrtcPeerBridge::create(QuelmaPlatform::linux, api, clock, std::move(options));
    subscriptions.push_back(made->listenEvents([this](const BridgeEvent& event) { events.push_back(event); }));
    subscriptions.push_back(made->listenFilesChannels(
        [this](const std::shared_ptr<FilesChannel>& channel) { published.push_back(channel); }));
    return made;
  }

  std::shared_ptr<FakePeerConnection> startHost(WebrtcPeerBridge& bridge, SessionMode mode = SessionMode::control) {
    runTask(bridge.createPeer(noServers, mode, false, PeerRole::host, "s1"));
    return api->last();
  }

  std::shared_ptr<FakePeerConnection> startController(WebrtcPeerBridge& bridge) {
    runTask(bridge.createPeer(noServers, SessionMode::control, false, PeerRole::controller, "s1"));
    return api->last();
  }

  template <typename Event>
  std::vector<Event> eventsOf() const {
    std::vector<Event> found;
    for (const auto& event : events) {
      if (auto* typed = std::get_if<Event>(&event)) found.push_back(*typed);
    }
    return found;
  }

  // Moves time on while the far side keeps sending, so the link stays alive.
  void runFor(FakePeerConnection& peer, Duration duration) {
    for (Duration step = 100ms; duration > Duration::zero(); duration -= step) {
      peer.packets += 1;
      clock.advance(step);
    }
  }

  bool logged(std::string_view prefix) const {
    for (const auto& line : logs) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  bool shareSound = false;
  FakeClock clock;
  std::shared_ptr<FakeWebrtcApi> api = std::make_shared<FakeWebrtcApi>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::vector<BridgeEvent> events;
  std::vector<std::shared_ptr<FilesChannel>> published;
  std::vector<Subscription> subscriptions;
  std::vector<std::string> logs;
  LogSink previousSink;
};

std::string errorOf(auto task) {
  try {
    runTask(std::move(task));
  } catch (const WebrtcError& error) {
    return error.code() + ": " + error.what();
  }
  return "no error";
}

TEST_F(BridgeTest, HostCreatesTheInputChannelAndSharesTheScreenBeforeTheOffer) {
  auto bridge = makeBridge();
  auto peer = startHost(*bridge);
  EXPECT_EQ(peer->configuration["iceTransportPolicy"], "all");
  ASSERT_EQ(peer->channelInits.size(), 1u);
  EXPECT_TRUE(peer->channelInits[0].ordered);
  EXPECT_FALSE(peer->channelInits[0].maxRetransmits);
  EXPECT_FALSE(peer->channelInits[0].maxPacketLifeTimeMs);
  EXPECT_FALSE(peer->channelInits[0].negotiated);
  EXPECT_EQ(peer->channelInits[0].protocol, "sctp");
  ASSERT_EQ(peer->transceivers.size(), 1u);
  const auto& init = peer->transceivers[0].second;
  EXPECT_EQ(init.direction, TransceiverDirection::sendOnly);
  ASSERT_EQ(init.sendEncodings.size(), 1u);
  EXPECT_EQ(init.sendEncodings[0].maxBitrate, 4000000);
  EXPECT_EQ(init.sendEncodings[0].maxFramerate, 30.0);
  EXPECT_EQ(init.sendEncodings[0].networkPriority, "low");
  EXPECT_EQ(peer->degradation, DegradationPreference::maintainResolution);
  EXPECT_EQ(sink->calls, std::vector<std::string>{"mode control"});

  const auto offer = runTask(bridge->createOffer());
  EXPECT_EQ(offer, (SessionDescription{"offer", "v=0 offer"}));
  EXPECT_EQ(peer->operations,
            (std::vector<std::string>{"createDataChannel:input", "addTransceiver", "createOffer", "setLocal:offer"}));
  EXPECT_EQ(errorOf(bridge->createPeer(noServers, SessionMode::view, false, PeerRole::host, "s2")),
            "invalid_state: a peer connection already exists");
}

// The sound goes as a second transceiver after the video, before the offer, only while the host
// shares it; without it (turned off, no sound server, or the binding failing) the picture goes alone.
TEST_F(BridgeTest, HostSendsItsSoundBesideTheVideoOnlyWhenSharedAndAvailable) {
  struct Case {
    const char* name;
    bool share;
    bool available;
    std::optional<std::string> failure;
    bool failAdd;
    bool sent;
  };
  const Case cases[] = {
      {"shared", true, true, std::nullopt, false, true},
      {"turned off", false, true, std::nullopt, false, false},
      {"no sound server", true, false, std::nullopt, false, false},
      {"capture fails", true, true, "pulsesrc refused", false, false},
      {"the sender fails", true, true, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api = std::make_shared<FakeWebrtcApi>();
    api->soundAvailable = c.available;
    api->soundFailure = c.failure;
    api->nextConnectionSetup = [&](FakePeerConnection& peer) { peer.failAddSound = c.failAdd; };
    shareSound = c.share;
    events.clear();
    auto bridge = makeBridge();
    auto peer = startHost(*bridge);
    EXPECT_EQ(api->soundRequests, c.share ? 1 : 0);
    const auto offer = runTask(bridge->createOffer());
    EXPECT_EQ(offer.type, "offer");
    ASSERT_EQ(peer->transceivers.size(), c.sent ? 2u : 1u);
    EXPECT_EQ(peer->transceivers[0].first->kind(), "video");
    if (c.sent) {
      const auto& [track, init] = peer->transceivers[1];
      EXPECT_EQ(track->kind(), "audio");
      EXPECT_EQ(init.direction, TransceiverDirection::sendOnly);
      ASSERT_EQ(init.sendEncodings.size(), 1u);
      EXPECT_EQ(init.sendEncodings[0].maxBitrate, 64000);
      const auto addAt = std::find(peer->operations.begin(), peer->operations.end(), "createOffer");
      EXPECT_EQ(std::count(peer->operations.begin(), addAt, "addTransceiver"), 2);
    }
    // The session itself never fails with the sound.
    EXPECT_TRUE(eventsOf<CaptureErrorEvent>().empty());
    if (c.failure || c.failAdd) {
      EXPECT_TRUE(logged("sound: not shared: "));
    }
    // The sound track is released with the session, as the picture's is.
    runTask(bridge->closePeer());
    for (const auto& track : api->soundTracks) EXPECT_TRUE(track->stopped);
    logs.clear();
  }
}

TEST_F(BridgeTest, OperationsWithoutAPeerFailAsInvalidState) {
  auto bridge = makeBridge();
  const std::string expected = "invalid_state: no peer connection exists";
  EXPECT_EQ(errorOf(bridge->createOffer()), expected);
  EXPECT_EQ(errorOf(bridge->createAnswer()), expected);
  EXPECT_EQ(errorOf(bridge->setRemoteDescription({"answer", "x"})), expected);
  EXPECT_EQ(errorOf(bridge->addIceCandidate({"candidate:1", "0", 0})), expected);
  runTask(bridge->closePeer());  // safe without a peer
}

TEST_F(BridgeTest, CreationFailuresLeaveNoPeerBehind) {
  auto bridge = makeBridge();
  EXPECT_EQ(errorOf(bridge->createPeer({{{"stun:a"}, {}, {}}}, SessionMode::control, true, PeerRole::host, "s")),
            "webrtc_error: Relay-only with no TURN server gathers no candidates");
  EXPECT_FALSE(bridge->hasPeer());

  api->nextConnectionSetup = [](FakePeerConnection& peer) { peer.failCreateDataChannel = true; };
  EXPECT_EQ(errorOf(bridge->createPeer(noServers, SessionMode::control, false, PeerRole::host, "s")),
            "webrtc_error: host could not create the input data channel: no sctp");
  EXPECT_FALSE(bridge->hasPeer());
  EXPECT_TRUE(api->last()->closed);
  EXPECT_TRUE(api->last()->disposed);

  api->nextConnectionSetup = nullptr;
  startHost(*bridge);
  EXPECT_TRUE(bridge->hasPeer());
}

TEST_F(BridgeTest, ASecondCreatePeerWhileTheFirstIsRunningIsRefused) {
  auto bridge = makeBridge();
  Completer<> gate;
  api->nextConnectionSetup = [&](FakePeerConnection& peer) { peer.channelGate = gate; };
  auto first = bridge->createPeer(noServers, SessionMode::control, false, PeerRole::host, "s1");
  EXPECT_EQ(errorOf(bridge->createPeer(noServers, SessionMode::control, false, PeerRole::host, "s2")),
            "invalid_state: a peer connection already exists");
  gate.complete();
  runTask(std::move(first));
  EXPECT_TRUE(bridge->hasPeer());
  EXPECT_EQ(api->connections.size(), 1u);
}

TEST_F(BridgeTest, AFilesChannelThatOpensAfterThePeerWasClosedIsClosedNotAdopted) {
  auto bridge = makeBridge();
  Completer<> gate;
  auto peer = startController(*bridge);
  peer->channelGate = gate;
  auto input = std::make_shared<FakeDataChannel>("input", DataChannelState::open);
  peer->emitDataChannel(input);
  input->receive(R"({"files":1,"t":"pong","ts":1})");
  runTask(bridge->closePeer());
  gate.complete();
  auto files = peer->channel("files");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->closeCount, 1);
  EXPECT_TRUE(published.empty());
}

TEST_F(BridgeTest, HeldCandidatesAreAppliedInOrderRightAfterTheRemoteDescription) {
  auto bridge = makeBridge();
  auto peer = startHost(*bridge);
  peer->refuseCandidate = [](const IceCandidate& candidate) { return candidate.candidate == "candidate:50"; };
  for (int i = 0; i < 100; ++i) runTask(bridge->addIceCandidate({"candidate:" + std::to_string(i), "0", 0}));
  EXPECT_TRUE(peer->addedCandidates.empty());
  runTask(bridge->setRemoteDescription({"answer", "v=0"}));
  ASSERT_EQ(peer->addedCandidates.size(), 63u);
  EXPECT_EQ(peer->addedCandidates.front().candidate, "candidate:36");
  EXPECT_EQ(peer->addedCandidates.back().candidate, "candidate:99");
  EXPECT_TRUE(logged("held candidate refused: "));
  runTask(bridge->addIceCandidate({"candidate:late", "0", 0}));
  EXPECT_EQ(peer->addedCandidates.back().candidate, "candidate:late");
}

TEST_F(BridgeTest, LocalCandidatesAndConnectionStatesBecomeEvents) {
  auto bridge = makeBridge();
  auto peer = startHost(*bridge);
  peer->emitCandidate({"", "0", 0});
  peer->emitCandidate({"candidate:1 1 udp 1 127.0.0.1 5000 typ host", "0", 0});
  peer->emitState(PeerConnectionState::connecting);
  peer->emitState(PeerConnectionState::connected);
  peer->emitState(PeerConnectionState::failed);
  EXPECT_EQ(eventsOf<IceCandidateEvent>().size(), 1u);
  EXPECT_EQ(eventsOf<ConnectionStateEvent>(),
            (std::vector<ConnectionStateEvent>{
                {PeerConnectionState::connecting}, {PeerConnectionState::connected}, {PeerConnectionState::failed}}));
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"mode control", "not connected", "connected", "not connected",
                                                   "release connectionFailed"}));
}

TEST_F(BridgeTest, HostHandsInputToTheSinkInOrderAndOnlyReleasesInViewMode) {
  auto bridge = makeBridge();
  auto peer = startHost(*bridge);
  auto input = peer->channel("input");
  input->setState(DataChannelState::open);
  input->setState(DataChannelState::open);
  EXPECT_EQ(eventsOf<DataChannelStateEvent>(), std::vector<DataChannelStateEvent>{{true}});

  const std::vector<std::string> messages{R"({"t":"mm","x":0.5,"y":0.5})", R"({"t":"md","b":0,"x":0.5,"y":0.5})",
                                          R"({"t":"mu","b":0,"x":0.5,"y":0.5})"};
  for (const auto& message : messages) input->receive(message);
  input->receive(encodeClip("ignored on the host"));
  // Monitor choices, well-formed or not, are never injected.
  input->receive(encodeMonitorPick({std::size_t{1}}));
  input->receive(R"({"t":"monpick","s":99})");
  input->receive(R"({"t":"ping","ts":7})");
  EXPECT_EQ(input->sentTexts, std::vector<std::string>{R"({"files":1,"t":"pong","ts":7})"});

  bridge->setInputMode(SessionMode::view);
  for (const auto& message : {R"({"t":"kd","hid":458756,"r":false})", R"({"t":"ku","hid":458756})", R"({"t":"ra"})",
                              R"({"t":"mm","x":0.1,"y":0.1})", "not json", R"({"t":"mu"})"}) {
    input->receive(message);
  }
  // Raising the mode again is not possible.
  bridge->setInputMode(SessionMode::control);
  input->receive(R"({"t":"kd","hid":4,"r":false})");
  input->receiveBinary({'{', '"', 't', '"', ':', '"', 'r', 'a', '"', '}'});
  input->receiveBinary({0xff, 0xfe});

  EXPECT_EQ(sink->calls, (std::vector<std::string>{"mode control", "inject " + messages[0], "inject " + messages[1],
                                                   "inject " + messages[2], "release viewMode", "mode view",
                                                   R"(inject {"t":"ku","hid":458756})", R"(inject {"t":"ra"})",
                                                   R"(inject {"t":"mu"})", R"(inject {"t":"ra"})"}));
  EXPECT_EQ(bridge->viewModeDrops(), 4u);
  EXPECT_TRUE(logged("undecodable channel message: "));

  input->setState(DataChannelState::closed);
  EXPECT_EQ(sink->calls.back(), "release dataChannelClosed");
  EXPECT_EQ(eventsOf<DataChannelStateEvent>(), (std::vector<DataChannelStateEvent>{{true}, {false}}));
}

TEST_F(BridgeTest, HostTellsItsMonitorsWhenTheChannelOpensAndOnEveryChangeAndPassesPicksToTheCapture) {
  auto bridge = makeBridge();
  auto peer = startHost(*bridge);
  auto input = peer->channel("input");
  const MonitorsMessage two{{{"left", 0, 0, 960, 1080, false}, {"right", 960, 0, 960, 1080, true}}, std::size_t{1}};
  peer->emitMonitors(two);  // before the channel opens: kept for it
  input->setState(DataChannelState::open);
  MonitorsMessage all = two;
  all.shared = AllMonitors{};
  peer->emitMonitors(all);
  ASSERT_EQ(input->sentTexts.size(), 2u);
  EXPECT_EQ(decodeMonitors(input->sentTexts[0]), two);
  EXPECT_EQ(decodeMonitors(input->sentTexts[1]), all);

  input->receive(encodeMonitorPick({std::size_t{0}}));
  input->receive(R"({"t":"monpick","s":"left"})");
  EXPECT_EQ(peer->monitorPicks, (std::vector<MonitorChoice>{std::size_t{0}}));
  // Picks close together each cost a key frame: the later ones wait, and only the last is taken.
  input->receive(encodeMonitorPick({std::size_t{1}}));
  input->receive(encodeMonitorPick({AllMonitors{}}));
  clock.advance(media::MonitorPickPacer::spacing - 1ms);
  EXPECT_EQ(peer->monitorPicks.size(), 1u);
  clock.advance(1ms);
  EXPECT_EQ(peer->monitorPicks, (std::vector<MonitorChoice>{std::size_t{0}, AllMonitors{}}));
  EXPECT_EQ(sink->calls, std::vector<std::string>{"mode control"});
}

TEST_F(BridgeTest, HostSendsClipboardOnlyInControlModeAndOnlyWhenItFits) {
  auto bridge = makeBridge();
  auto peer = startHost(*bridge);
  auto input = peer->channel("input");
  bridge->sendClipboard("before open");
  input->setState(DataChannelState::open);
  bridge->sendClipboard("copied");
  bridge->sendClipboard(std::string(clipMessageLimitBytes, 'x'));  // does not fit
  input->failSends = true;
  bridge->sendClipboard("refused by the channel");  // swallowed
  input->failSends = false;
  // A copy over the channel's negotiated message size is not sent, and the host hears why.
  const std::string large(100000, 'l');
  bridge->sendClipboard(large);
  input->messageLimit = 262144;
  bridge->sendClipboard(large);
  EXPECT_EQ(eventsOf<ClipboardNotSentEvent>(),
            (std::vector<ClipboardNotSentEvent>{{encodeClip(large).size(), WebrtcDataChannel::defaultMaxMessageSize}}));
  bridge->setInputMode(SessionMode::view);
  bridge->sendClipboard("after view");
  EXPECT_EQ(input->sentTexts, (std::vector<std::string>{encodeClip("copied"), encodeClip(large)}));
}

TEST_F(BridgeTest, ControllerAdoptsTheInputChannelPingsAndReceivesClipboardThatFits) {
  auto bridge = makeBridge();
  auto peer = startController(*bridge);
  auto stray = std::make_shared<FakeDataChannel>("chat", DataChannelState::open);
  peer->emitDataChannel(stray);
  EXPECT_EQ(stray->closeCount, 1);

  auto input = std::make_shared<FakeDataChannel>("input", DataChannelState::open);
  peer->emitDataChannel(input);  // an adopted channel that is already open counts at once
  EXPECT_EQ(eventsOf<DataChannelStateEvent>(), std::vector<DataChannelStateEvent>{{true}});
  ASSERT_EQ(input->sentTexts.size(), 1u);
  const auto ts = nlohmann::json::parse(input->sentTexts[0])["ts"];

  clock.advance(3ms);
  input->receive(R"({"files":1,"t":"pong","ts":)" + ts.dump() + "}");
  input->receive(R"({"files":1,"t":"pong","ts":)" + ts.dump() + "}");
  EXPECT_EQ(eventsOf<DataChannelPingEvent>(), std::vector<DataChannelPingEvent>{{3}});
  EXPECT_EQ(peer->operations, std::vector<std::string>{"createDataChannel:files"});

  input->receive(encodeClip("fits"));
  input->receive(R"({"t":"mm","x":0.5,"y":0.5})");
  const MonitorsMessage monitors{{{"one", 0, 0, 800, 600, true}}, std::size_t{0}};
  input->receive(encodeMonitors(monitors));
  input->receive(R"({"t":"mons","m":[],"s":0})");  // refused, and nothing ends
  EXPECT_EQ(eventsOf<MonitorsEvent>(), std::vector<MonitorsEvent>{{monitors}});
  const std::string oversized = R"({"t":"clip","text":")" + std::string(clipMessageLimitBytes, 'y') + R"("})";
  input->receive(oversized);
  EXPECT_EQ(eventsOf<ClipboardEvent>(), std::vector<ClipboardEvent>{{"fits"}});

  bridge->sendInput(InputMessage(MouseMoveInput{1.0, 1.0}));
  EXPECT_EQ(input->sentTexts.back(), R"({"t":"mm","x":1.0,"y":1.0})");
}

TEST_F(BridgeTest, FilesChannelIsPublishedOnceOpenAndLegacyFramesGoThroughTheInputRules) {
  auto bridge = makeBridge();
  auto peer = startController(*bridge);
  auto input = std::make_shared<FakeDataChannel>("input", DataChannelState::open);
  peer->emitDataChannel(input);
  input->receive(R"({"files":1,"t":"pong","ts":1})");
  auto files = peer->channel("files");
  ASSERT_TRUE(files);
  EXPECT_TRUE(published.empty());
  files->setState(DataChannelState::open);
  ASSERT_EQ(published.size(), 1u);

  std::vector<FilesFrame> frames;
  auto subscription = published[0]->frames().listen([&](const FilesFrame& frame) { frames.push_back(frame); });
  files->receive(encodeClip("via files"));
  files->receive(R"({"t":"hello","v":1,"name":"PC","maxChunk":65536,"inbox":true})");
  EXPECT_EQ(eventsOf<ClipboardEvent>(), std::vector<ClipboardEvent>{{"via files"}});
  EXPECT_EQ(frames.size(), 1u);

  runTask(bridge->closePeer());
  EXPECT_EQ(files->closeCount, 1);
}

TEST_F(BridgeTest, HostAdoptsOneFilesChannelAndClosesTheRest) {
  auto bridge = makeBridge();
  auto peer = startHost(*bridge);
  auto first = std::make_shared<FakeDataChannel>("files", DataChannelState::open);
  auto second = std::make_shared<FakeDataChannel>("files", DataChannelState::open);
  auto other = std::make_shared<FakeDataChannel>("other", DataChannelState::open);
  peer->emitDataChannel(first);
  peer->emitDataChannel(second);
  peer->emitDataChannel(other);
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(first->closeCount, 0);
  EXPECT_EQ(second->closeCount, 1);
  EXPECT_EQ(other->closeCount, 1);
  EXPECT_TRUE(logged("closing a \"other\" channel the controller opened"));
}

TEST_F(BridgeTest, WithoutFilesSupportTheHostAnnouncesNothingAndTheControllerOpensNothing) {
  auto host = makeBridge(false);
  auto hostPeer = startHost(*host);
  auto input = hostPeer->channel("input");
  input->setState(DataChannelState::open);
  input->receive(R"({"t":"ping","ts":1})");
  EXPECT_EQ(input->sentTexts, std::vector<std::string>{R"({"t":"pong","ts":1})"});

  auto controller = makeBridge(false);
  auto controllerPeer = startController(*controller);
  auto anyLabel = std::make_shared<FakeDataChannel>("whatever", DataChannelState::open);
  controllerPeer->emitDataChannel(anyLabel);
  anyLabel->receive(R"({"files":1,"t":"pong","ts":1})");
  EXPECT_TRUE(controllerPeer->operations.empty());
  EXPECT_EQ(anyLabel->closeCount, 0);
}

StatsReport outbound(std::int64_t framesSent, std::int64_t bytes) {
  return StatsReport{"V", "outbound-rtp", 1e6, {{"kind", "video"}, {"bytesSent", bytes}, {"framesSent", framesSent}}};
}

TEST_F(BridgeTest, StatisticsEveryFiveSecondsAndOneCaptureErrorWhenNoFrameIsEverSent) {
  auto bridge = makeBridge();
  auto peer = startHost(*bridge);
  peer->packets = 1;
  for (int frames : {0, 0, 0, 0, 7}) peer->statsQueue.push_back({outbound(frames, 100)});
  clock.advance(10s);
  EXPECT_EQ(peer->statsRequests, 0);  // not before the first connection
  peer->emitState(PeerConnectionState::connected);
  peer->emitState(PeerConnectionState::connected);
  runFor(*peer, 25s);
  EXPECT_EQ(peer->statsRequests, 5);
  EXPECT_EQ(eventsOf<StatsEvent>().size(), 5u);
  EXPECT_EQ(eventsOf<CaptureErrorEvent>(),
            std::vector<CaptureErrorEvent>{{"the screen was shared but no frame was ever sent (15 s)"}});
}

TEST_F(BridgeTest, AFrameBeforeTheThirdSamplePreventsTheCaptureError) {
  auto bridge = makeBridge();
  auto peer = startHost(*bridge);
  for (int frames : {0, 1, 0, 0, 0, 0}) peer->statsQueue.push_back({outbound(frames, 100)});
  peer->emitState(PeerConnectionState::connected);
  runFor(*peer, 30s);
  EXPECT_TRUE(eventsOf<CaptureErrorEvent>().empty());
}

TEST_F(BridgeTest, CaptureFailureIsReportedOnceAndDoesNotFailCreatePeer) {
  api->displayFailure = "no display :99";
  auto bridge = makeBridge();
  startHost(*bridge);
  EXPECT_TRUE(bridge->hasPeer());
  EXPECT_EQ(eventsOf<CaptureErrorEvent>(),
            std::vector<CaptureErrorEvent>{{"screen capture could not start: no display :99"}});

  runTask(bridge->closePeer());
  api->displayFailure.reset();
  api->nextConnectionSetup = [](FakePeerConnection& peer) { peer.failAddTransceiver = true; };
  startHost(*bridge);
  EXPECT_EQ(eventsOf<CaptureErrorEvent>().back().message, "screen capture could not start: no encoder");
}

// The safety code comes from the certificates the handshake used, once they are known; a far side
// whose certificate is not the one its description announced fails the connection.
TEST_F(BridgeTest, TheSafetyCodeFollowsTheHandshakeAndAnUnannouncedCertificateFailsTheConnection) {
  CertificateFingerprint ours{}, theirs{}, other{};
  ours[0] = 1;
  theirs[0] = 2;
  other[0] = 3;
  const std::string announcing = "v=0\r\na=fingerprint:sha-256 " + formatFingerprint(theirs) + "\r\n";
  struct Case {
    std::string remoteSdp;
    CertificateFingerprint presented;
    bool fails;
  };
  const Case cases[] = {
      {announcing, theirs, false},
      {announcing, other, true},
      {"v=0\r\n", theirs, true},  // nothing announced: nothing to hold it against
  };
  for (const auto& c : cases) {
    events.clear();
    auto bridge = makeBridge();
    auto peer = startHost(*bridge);
    runTask(bridge->setRemoteDescription({"answer", c.remoteSdp}));
    peer->emitState(PeerConnectionState::connected);
    runFor(*peer, 500ms);  // the handshake is not done yet: no code
    EXPECT_TRUE(eventsOf<SafetyCodeEvent>().empty());
    peer->fingerprints = DtlsFingerprints{ours, c.presented};
    runFor(*peer, 500ms);
    if (c.fails) {
      EXPECT_TRUE(eventsOf<SafetyCodeEvent>().empty());
      EXPECT_EQ(eventsOf<ConnectionStateEvent>().back().state, PeerConnectionState::failed);
    } else {
      ASSERT_EQ(eventsOf<SafetyCodeEvent>().size(), 1u);
      EXPECT_EQ(eventsOf<SafetyCodeEvent>()[0],
                (SafetyCodeEvent{safetyCode(ours, theirs), DtlsFingerprints{ours, theirs}}));
      runFor(*peer, 2s);
      EXPECT_EQ(eventsOf<SafetyCodeEvent>().size(), 1u);  // once per connection
      EXPECT_EQ(eventsOf<ConnectionStateEvent>().back().state, PeerConnectionState::connected);
    }
    runTask(bridge->closePeer());
  }
}

TEST_F(BridgeTest, ASilentLinkIsReportedDisconnectedAndConnectedAgainWhenTrafficReturns) {
  auto bridge = makeBridge();
  auto peer = startHost(*bridge);
  peer->emitState(PeerConnectionState::connected);
  clock.advance(2500ms);
  EXPECT_EQ(eventsOf<ConnectionStateEvent>().size(), 1u);
  clock.advance(500ms);
  EXPECT_EQ(eventsOf<ConnectionStateEvent>().back().state, PeerConnectionState::disconnected);
  EXPECT_EQ(sink->calls.back(), "not connected");
  peer->packets = 10;
  clock.advance(500ms);
  EXPECT_EQ(eventsOf<ConnectionStateEvent>(), (std::vector<ConnectionStateEvent>{{PeerConnectionState::connected},
                                                                                 {PeerConnectionState::disconnected},
                                                                                 {PeerConnectionState::connected}}));
}

TEST_F(BridgeTest, ControllerShowsTheRemoteTrackAndReportsFrameChanges) {
  auto bridge = makeBridge();
  auto peer = startController(*bridge);
  ASSERT_EQ(api->renderers.size(), 1u);
  auto renderer = api->renderers[0];
  EXPECT_TRUE(renderer->initialized);
  peer->emitTrack(std::make_shared<testing::FakeTrack>("audio"));
  EXPECT_FALSE(renderer->source());
  peer->emitTrack(std::make_shared<testing::FakeTrack>("video"));
  auto firstStream = renderer->source();
  ASSERT_TRUE(firstStream);
  peer->emitTrack(std::make_shared<testing::FakeTrack>("video"));
  EXPECT_TRUE(firstStream->isDisposed());

  renderer->setValue(0, 0, 0);
  renderer->setValue(1280, 720, 0);
  renderer->setValue(1280, 720, 0);
  renderer->setValue(1920, 1080, 0);
  EXPECT_EQ(eventsOf<RemoteVideoEvent>(), (std::vector<RemoteVideoEvent>{{{1, 1280, 720, 0}}, {{1, 1920, 1080, 0}}}));

  runTask(bridge->closePeer());
  EXPECT_EQ(renderer->listenerCount(), 0u);
  EXPECT_FALSE(renderer->source());
  EXPECT_FALSE(renderer->disposed);  // only after the next frame was drawn
  clock.runDue();
  EXPECT_TRUE(renderer->disposed);
}

TEST_F(BridgeTest, ClosePeerTearsDownInOrderOnceAndAllowsANewPeer) {
  auto bridge = makeBridge();
  auto peer = startHost(*bridge);
  auto input = peer->channel("input");
  input->failClose = true;  // a failing step does not stop the rest
  peer->emitState(PeerConnectionState::connected);
  runTask(bridge->closePeer());
  runTask(bridge->closePeer());
  EXPECT_FALSE(bridge->hasPeer());
  EXPECT_EQ(input->closeCount, 1);
  EXPECT_FALSE(input->attached());
  EXPECT_TRUE(api->captureTracks[0]->stopped);
  EXPECT_TRUE(api->captureStreams[0]->isDisposed());
  EXPECT_EQ(std::vector<std::string>(peer->operations.end() - 2, peer->operations.end()),
            (std::vector<std::string>{"close", "dispose"}));
  EXPECT_TRUE(logged("teardown step failed: "));
  EXPECT_EQ(sink->calls.back(), "release sessionClosed");
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // Callbacks of the old peer are ignored now.
  const auto before = events.size();
  peer->emitState(PeerConnectionState::failed);
  EXPECT_EQ(events.size(), before);
  startController(*bridge);
  EXPECT_EQ(bridge->role(), PeerRole::controller);
}

}  // namespace
}  // namespace quelma
