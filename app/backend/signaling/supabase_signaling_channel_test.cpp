#include "app/backend/signaling/supabase_signaling_channel.h"

#include "app/backend/supabase/testing/client_fixture.h"
#include "app/base/log.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using supabase::testing::FakeRealtimeServer;
using supabase::testing::probe;
using Answer = FakeRealtimeServer::JoinAnswer;

struct Received {
  std::vector<SignalMessage> messages;
  std::vector<std::string> errors;
  int done = 0;
  Subscription listen(SignalingChannel& channel) {
    return channel.listen([this](const SignalMessage& message) { messages.push_back(message); },
                          [this](std::exception_ptr error) {
                            try {
                              std::rethrow_exception(error);
                            } catch (const std::exception& e) {
                              errors.emplace_back(e.what());
                            }
                          },
                          [this] { ++done; });
  }
};

class SignalingChannelTest : public supabase::testing::ClientFixture {
protected:
  FakeRealtimeServer& server() { return transport->realtime(); }
  std::vector<Duration> joinTimes() {
    std::vector<Duration> times;
    for (const auto& join : server().joins()) times.push_back(join.at);
    return times;
  }
};

TEST_F(SignalingChannelTest, TwoPeersExchangeMessages) {
  auto host = signedInClient();
  auto controller = makeClient(options());
  auto hostChannel = SupabaseSignalingChannel::join(host, "s1");
  auto controllerChannel = SupabaseSignalingChannel::join(controller, "s1");
  EXPECT_EQ(hostChannel->topic(), "session:s1");
  Received atController;
  auto listening = atController.listen(*controllerChannel);
  clock.runDue();
  const auto config = server().joins().at(0).payload["config"];
  EXPECT_EQ(config["broadcast"], nlohmann::json({{"ack", false}, {"self", false}}));
  EXPECT_EQ(config["presence"], nlohmann::json({{"enabled", false}, {"key", ""}}));
  EXPECT_TRUE(config["private"].get<bool>());

  auto sent = probe(hostChannel->send(OfferSignal{"v=0", "linux", std::nullopt}));
  clock.runDue();
  EXPECT_TRUE(sent.done() && !sent.failed());
  EXPECT_EQ(atController.messages, (std::vector<SignalMessage>{OfferSignal{"v=0", "linux", std::nullopt}}));
  const auto broadcast = server().sentEvents("broadcast").at(0);
  EXPECT_EQ(broadcast["payload"]["event"], "signal");
  EXPECT_EQ(broadcast["payload"]["payload"],
            nlohmann::json::parse(R"({"signal":{"type":"offer","sdp":"v=0","platform":"linux"}})"));
}

TEST_F(SignalingChannelTest, ChannelErrorsRecreateAfterOneTwoFourSecondsAndAJoinResets) {
  auto client = signedInClient();
  server().setJoinAnswer([](const std::string&) { return Answer{Answer::error, "Unauthorized"}; });
  auto channel = SupabaseSignalingChannel::join(client, "s1");
  clock.advance(7s);
  EXPECT_EQ(joinTimes(), (std::vector<Duration>{0s, 1s, 3s, 7s}));

  server().setJoinAnswer({});
  clock.advance(8s);
  EXPECT_EQ(joinTimes().back(), 15s);
  EXPECT_EQ(channel->nextRecreateDelay(), 1s);
  server().errorChannel("realtime:session:s1");
  clock.runDue();
  clock.advance(1s);
  EXPECT_EQ(joinTimes().back(), 16s);
}

TEST_F(SignalingChannelTest, ASendTheServiceRefusesFailsWithItsKind) {
  auto client = signedInClient();
  // Not joined (the service refuses the topic): the message goes over HTTP, and a refusal there
  // fails the send.
  server().setJoinAnswer([](const std::string&) { return Answer{Answer::error, "Unauthorized"}; });
  transport->respond("POST", "/realtime/v1/api/broadcast", 401, {{"message", "Unauthorized"}});
  auto channel = SupabaseSignalingChannel::join(client, "s1");
  clock.runDue();
  auto sent = probe(channel->send(ByeSignal{"user"}));
  clock.runDue();
  ASSERT_TRUE(sent.errorAs<SignalingSendException>());
  EXPECT_EQ(sent.errorAs<SignalingSendException>()->kind(), "error");
  EXPECT_STREQ(sent.errorAs<SignalingSendException>()->what(), "the signal was not sent (error)");

  transport->respond("POST", "/realtime/v1/api/broadcast", 202, nullptr);
  auto accepted = probe(channel->send(ByeSignal{"user"}));
  clock.runDue();
  EXPECT_TRUE(accepted.done() && !accepted.failed());
}

TEST_F(SignalingChannelTest, AFinalCloseBecomesOneErrorUnlessClosedHere) {
  auto client = signedInClient();
  auto channel = SupabaseSignalingChannel::join(client, "s1");
  Received received;
  auto listening = received.listen(*channel);
  clock.runDue();
  server().closeChannel("realtime:session:s1");
  clock.runDue();
  EXPECT_EQ(received.errors, std::vector<std::string>{"session:s1 was closed"});
  clock.advance(60s);
  EXPECT_EQ(server().joinCount("realtime:session:s1"), 1u);  // closed for good: no re-create

  auto other = SupabaseSignalingChannel::join(client, "s2");
  Received afterClose;
  auto listeningOther = afterClose.listen(*other);
  clock.runDue();
  probe(other->close());
  probe(other->close());
  clock.runDue();
  EXPECT_EQ(afterClose.done, 1);
  server().closeChannel("realtime:session:s2");
  clock.runDue();
  EXPECT_TRUE(afterClose.errors.empty());
  EXPECT_EQ(server().sentEvents("phx_leave").size(), 1u);
}

TEST_F(SignalingChannelTest, CloseDuringAPendingRecreateCancelsIt) {
  auto client = signedInClient();
  server().setJoinAnswer([](const std::string&) { return Answer{Answer::error, "Unauthorized"}; });
  auto channel = SupabaseSignalingChannel::join(client, "s1");
  clock.runDue();
  probe(channel->close());
  clock.advance(60s);
  EXPECT_EQ(server().joinCount("realtime:session:s1"), 1u);
  EXPECT_EQ(client->realtime().channelCount(), 0u);
  auto sent = probe(channel->send(ReadySignal{}));
  EXPECT_TRUE(sent.errorAs<SignalingStateError>());
}

TEST_F(SignalingChannelTest, BadSignalsAreDroppedAndLoggedByShapeOnly) {
  std::vector<std::string> lines;
  const auto previous = setAppLogSink([&](std::string_view line) { lines.emplace_back(line); });
  auto client = signedInClient();
  auto channel = SupabaseSignalingChannel::join(client, "s1");
  Received received;
  auto listening = received.listen(*channel);
  clock.runDue();
  server().pushBroadcast("realtime:session:s1", "signal",
                         {{"signal", {{"type", "offer"}, {"sdp", 42}, {"x", "secret"}}}});
  server().pushBroadcast("realtime:session:s1", "signal", {{"signal", {{"type", "ready"}}}});
  clock.runDue();
  setAppLogSink(previous);
  EXPECT_EQ(received.messages, std::vector<SignalMessage>{ReadySignal{}});
  const auto dropped = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("session:s1: dropped a signal \u2014 the envelope holds no message this build can use; shape ") ==
           0;
  });
  ASSERT_NE(dropped, lines.end());
  EXPECT_EQ(dropped->find("secret"), std::string::npos);
}

// A peer (or anyone on the topic) sends what it likes: nothing of it ends the channel, and the next
// good signal still arrives.
TEST_F(SignalingChannelTest, HostileFramesAndSignalsAreDroppedAndTheChannelGoesOn) {
  auto client = signedInClient();
  auto channel = SupabaseSignalingChannel::join(client, "s1");
  Received received;
  auto listening = received.listen(*channel);
  clock.runDue();
  const std::string topic = "realtime:session:s1";
  const auto frame = [&](const std::string& payload) {
    return R"({"topic":")" + topic + R"(","event":"broadcast","ref":null,"payload":)" + payload + "}";
  };
  const auto broadcast = [&](const std::string& signal) {
    return frame(R"({"type":"broadcast","event":"signal","payload":{"signal":)" + signal + "}}");
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string rawFrames[] = {
      frame(deep),                                             // 100 000 levels in one frame
      broadcast(R"({"type":"offer","sdp":)" + deep + "}"),     // ... inside a signal
      broadcast(std::string(70, '[') + std::string(70, ']')),  // nested past the cap, under it in size
      broadcast(R"({"type":"offer","sdp":")" + std::string(2 * 1024 * 1024, 'a') + R"("})"),  // oversize
      R"({"topic":")" + topic + R"(","event":1,"payload":{}})",  // wrong-type members of the frame
      R"({"topic":")" + topic + R"(","event":"broadcast","payload":"text"})",
      frame(R"({"type":"broadcast","event":5,"payload":{"signal":{"type":"ready"}}})"),
      frame(R"({"type":"broadcast","event":"signal","payload":[1,2]})"),
      broadcast(R"({"type":"offer","sdp":42})"),  // wrong-type members of each signal
      broadcast(R"({"type":"offer","sdp":"v=0","platform":{"a":[1]},"name":7})"),
      broadcast(R"({"type":"answer","sdp":null})"),
      broadcast(R"({"type":"ice","candidate":"c","sdpMid":1,"sdpMLineIndex":0})"),
      broadcast(R"({"type":"ice","candidate":"c","sdpMLineIndex":"0"})"),
      broadcast(R"({"type":"ice","candidate":"c","sdpMLineIndex":1.5})"),
      broadcast(R"({"type":"bye","reason":["user"]})"),
      broadcast(R"({"type":["ready"]})"),
      broadcast(R"("ready")"),
      "not JSON at all",
      "{\"topic\":\"\xff\"}",
  };
  for (const auto& text : rawFrames) server().pushRawFrame(topic, text);
  server().pushBroadcast(topic, "signal", {{"signal", {{"type", "ready"}}}});
  clock.runDue();

  // Only the offer whose labels were of the wrong type survives (they read as absent), then the
  // good "ready".
  EXPECT_EQ(received.messages,
            (std::vector<SignalMessage>{OfferSignal{"v=0", std::nullopt, std::nullopt}, ReadySignal{}}));
  EXPECT_TRUE(received.errors.empty());
  EXPECT_EQ(received.done, 0);
  auto sent = probe(channel->send(ByeSignal{"user"}));
  clock.runDue();
  EXPECT_TRUE(sent.done() && !sent.failed());
}

TEST(SignalingActionTest, StatusesMapToActions) {
  using supabase::ChannelStatus;
  EXPECT_EQ(signalingActionFor(ChannelStatus::subscribed), SignalingSubscribeAction::joined);
  EXPECT_EQ(signalingActionFor(ChannelStatus::timedOut), SignalingSubscribeAction::keepWaiting);
  EXPECT_EQ(signalingActionFor(ChannelStatus::channelError), SignalingSubscribeAction::recreate);
  EXPECT_EQ(signalingActionFor(ChannelStatus::closed), SignalingSubscribeAction::giveUp);
}

}  // namespace
}  // namespace quelma
