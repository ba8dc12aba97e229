// Both peer flows over live bridges and a relay-only path through a coturn the test starts, with a
// UDP hop of the test's own in front of it: an outage of the relay path longer than the grace ends
// the session on both sides, while signalling goes on.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "app/session/flow/controller_peer_flow.h"
#include "app/session/flow/host_peer_flow.h"
#include "app/session/flow/testing/flow_fakes.h"
#include "app/session/watch/session_notice.h"
#include "app/session/watch/testing/fake_session_backend.h"
#include "app/session/webrtc/gst/testing/loopback_pair.h"
#include "app/session/webrtc/gst/testing/relay_server.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::runEventsUntil;
using testing::runTask;

// One end of a session's signalling topic: what it sends, the other end hears on a later turn of
// the event loop, as from the realtime service.
class LinkedChannel final : public testing::FakeSignalingChannel {
public:
  std::weak_ptr<LinkedChannel> other;

  QCoro::Task<void> send(SignalMessage message) override {
    QTimer::singleShot(0, [other = other, message] {
      if (auto end = other.lock()) end->deliver(message);
    });
    co_return;
  }
};

// One side: a live bridge, the states it reported, and its flow's end reasons.
struct Side {
  std::shared_ptr<WebrtcPeerBridge> bridge;
  std::shared_ptr<LinkedChannel> channel = std::make_shared<LinkedChannel>();
  std::vector<PeerConnectionState> states;
  std::vector<std::string> ends;
  Subscription subscription;

  Side(Clock& clock, gst::LiveWebrtcOptions options)
      : bridge(WebrtcPeerBridge::create(currentPlatform(), std::make_shared<gst::LiveWebrtcApi>(std::move(options)),
                                        clock, {})) {
    subscription = bridge->listenEvents([this](const BridgeEvent& event) {
      if (auto* state = std::get_if<ConnectionStateEvent>(&event)) states.push_back(state->state);
    });
  }
  bool in(PeerConnectionState state) const { return !states.empty() && states.back() == state; }
};

TEST(LiveFlowRelayTest, AnOutageLongerThanTheGraceEndsBothSidesWithConnectionLost) {
  QtClock clock;
  testing::TestRelayServer relay;
  const std::string failure = relay.start();
  ASSERT_TRUE(failure.empty()) << failure;
  testing::UdpForwarder forwarder(relay.port());
  const auto options = testing::loopbackOptions();
  Side host(clock, options.host);
  Side controller(clock, options.controller);
  host.channel->other = controller.channel;
  controller.channel->other = host.channel;
  testing::FakeSessionBackend sessions;
  const auto inputs = [&](Side& side) {
    PeerFlowInputs in;
    in.channel = side.channel;
    in.clipboardAllowed = [] { return false; };
    in.iceResolver = [&]() -> QCoro::Task<IceConfig> {
      co_return IceConfig({relay.iceServer(forwarder.port())}, true);
    };
    in.onEnd = [&side](const std::string& reason) { side.ends.push_back(reason); };
    in.onPeerBye = [](const std::string&) {};
    in.bridge = side.bridge.get();
    in.sessionId = "s1";
    in.sessions = &sessions;
    in.clock = &clock;
    return in;
  };
  auto hostFlow = HostPeerFlow::create(inputs(host), currentPlatform());
  auto controllerFlow = ControllerPeerFlow::create(inputs(controller), {});
  hostFlow->start();
  controllerFlow->start();
  ASSERT_TRUE(runEventsUntil(
      [&] { return host.in(PeerConnectionState::connected) && controller.in(PeerConnectionState::connected); }, 30s));

  // Twenty seconds without the relay path.
  forwarder.setPaused(true);
  ASSERT_TRUE(runEventsUntil(
      [&] { return host.in(PeerConnectionState::disconnected) && controller.in(PeerConnectionState::disconnected); },
      5s));
  QElapsedTimer disconnected;
  disconnected.start();
  ASSERT_TRUE(runEventsUntil([&] { return !host.ends.empty() && !controller.ends.empty(); }, 15s));
  EXPECT_GE(disconnected.elapsed(), 9000) << "the grace was cut short";
  runEventsUntil([&] { return disconnected.elapsed() >= 12000; }, 5s);
  EXPECT_TRUE(host.in(PeerConnectionState::disconnected));
  EXPECT_TRUE(controller.in(PeerConnectionState::disconnected));
  EXPECT_EQ(host.ends, std::vector<std::string>{"network_lost"});
  EXPECT_EQ(controller.ends, std::vector<std::string>{"network_lost"});
  NoticeOptions endedHere;
  endedHere.endedHere = true;
  EXPECT_EQ(noticeFor(controller.ends.front(), endedHere), "Connection lost.");
  endedHere.asHost = true;
  EXPECT_EQ(noticeFor(host.ends.front(), endedHere), "Connection lost.");

  runTask(hostFlow->dispose(), 10s);
  runTask(controllerFlow->dispose(), 10s);
}

}  // namespace
}  // namespace quelma
