#include "app/backend/supabase/realtime_client.h"

#include "app/backend/supabase/testing/client_fixture.h"

namespace quelma::supabase {
namespace {

using namespace std::chrono_literals;
using testing::ClientFixture;
using testing::FakeRealtimeServer;
using testing::FakeTransport;
using testing::probe;
using Answer = FakeRealtimeServer::JoinAnswer;

struct StatusLog {
  std::vector<ChannelStatus> statuses;
  std::vector<std::optional<std::string>> errors;
  RealtimeChannel::StatusCallback callback() {
    return [this](ChannelStatus status, const std::optional<std::string>& error) {
      statuses.push_back(status);
      errors.push_back(error);
    };
  }
};

class RealtimeClientTest : public ClientFixture {
protected:
  FakeRealtimeServer& server() { return transport->realtime(); }

  std::vector<Duration> joinTimes(const std::string& topic) {
    std::vector<Duration> times;
    for (const auto& join : server().joins()) {
      if (join.topic == topic) times.push_back(join.at);
    }
    return times;
  }

  std::shared_ptr<RealtimeChannel> joined(SupabaseClient& client, const std::string& name, StatusLog& log) {
    auto channel = client.channel(name);
    channel->subscribe(log.callback());
    clock.runDue();
    return channel;
  }
};

TEST_F(RealtimeClientTest, JoinsAPrivateChannelWithItsConfigAndToken) {
  auto client = signedInClient();
  StatusLog log;
  auto channel = client->channel("db-session:s1");
  channel->onPostgresChanges(RowEvent::update, "public", "sessions", "id=eq.s1", [](const nlohmann::json&) {});
  channel->subscribe(log.callback());
  clock.runDue();

  ASSERT_EQ(server().openSockets().size(), 1u);
  EXPECT_EQ(server().openSockets()[0]->url(),
            "ws://backend.test/realtime/v1/websocket?apikey=sb_publishable_test&vsn=1.0.0");
  ASSERT_EQ(server().joins().size(), 1u);
  const auto& join = server().joins()[0];
  EXPECT_EQ(join.topic, "realtime:db-session:s1");
  const nlohmann::json expected{
      {"config",
       {{"broadcast", {{"ack", false}, {"self", false}}},
        {"presence", {{"enabled", false}, {"key", ""}}},
        {"postgres_changes",
         {{{"event", "UPDATE"}, {"schema", "public"}, {"table", "sessions"}, {"filter", "id=eq.s1"}}}},
        {"private", true}}},
      {"access_token", "token-1"}};
  EXPECT_EQ(join.payload, expected);
  const auto sent = server().openSockets()[0]->sent().at(0);
  EXPECT_EQ(sent["ref"], sent["join_ref"]);
  EXPECT_EQ(log.statuses, std::vector<ChannelStatus>{ChannelStatus::subscribed});
  EXPECT_TRUE(channel->isJoined());
}

TEST_F(RealtimeClientTest, RowChangesReachTheListenersOfTheirEvent) {
  auto client = signedInClient();
  std::vector<nlohmann::json> updates;
  std::vector<nlohmann::json> inserts;
  auto channel = client->channel("db-incoming:d1");
  channel->onPostgresChanges(RowEvent::update, "public", "connection_requests", "target_device_id=eq.d1",
                             [&](const nlohmann::json& data) { updates.push_back(data["record"]); });
  channel->onPostgresChanges(RowEvent::insert, "public", "connection_requests", "target_device_id=eq.d1",
                             [&](const nlohmann::json& data) { inserts.push_back(data["record"]); });
  StatusLog log;
  channel->subscribe(log.callback());
  clock.runDue();

  server().pushChange("realtime:db-incoming:d1", "INSERT", {{"id", "r1"}});
  server().pushChange("realtime:db-incoming:d1", "UPDATE", {{"id", "r1"}, {"status", "accepted"}});
  server().pushChange("realtime:db-incoming:d1", "DELETE", nullptr);
  clock.runDue();
  EXPECT_EQ(inserts, (std::vector<nlohmann::json>{{{"id", "r1"}}}));
  EXPECT_EQ(updates, (std::vector<nlohmann::json>{{{"id", "r1"}, {"status", "accepted"}}}));
}

TEST_F(RealtimeClientTest, ServerBindingsThatDoNotMatchFailTheChannel) {
  auto client = signedInClient();
  server().setJoinAnswer([](const std::string&) { return Answer{Answer::silent, ""}; });
  StatusLog log;
  auto channel = client->channel("db-request:r1");
  channel->onPostgresChanges(RowEvent::update, "public", "connection_requests", "id=eq.r1",
                             [](const nlohmann::json&) {});
  channel->subscribe(log.callback());
  clock.runDue();
  auto* socket = server().openSockets().at(0);
  const auto join = socket->sent().back();
  nlohmann::json binding{
      {"event", "UPDATE"}, {"schema", "public"}, {"table", "sessions"}, {"filter", "id=eq.r1"}, {"id", 1}};
  nlohmann::json reply{{"status", "ok"}};
  reply["response"]["postgres_changes"] = nlohmann::json::array({binding});
  server().sendFrame(*socket,
                     {{"topic", join["topic"]}, {"event", "phx_reply"}, {"payload", reply}, {"ref", join["ref"]}});
  clock.runDue();
  ASSERT_EQ(log.statuses, std::vector<ChannelStatus>{ChannelStatus::channelError});
  EXPECT_EQ(log.errors[0], "mismatch between server and client bindings for postgres changes");
  EXPECT_FALSE(channel->isJoined());
}

TEST_F(RealtimeClientTest, AJoinErrorIsReportedWithItsReasonAndNotRetriedByTheChannel) {
  auto client = signedInClient();
  server().setJoinAnswer([](const std::string&) {
    return Answer{Answer::error, "Unauthorized: You do not have permissions to read from this Channel topic: x"};
  });
  StatusLog log;
  auto channel = joined(*client, "session:s1", log);
  ASSERT_EQ(log.statuses, std::vector<ChannelStatus>{ChannelStatus::channelError});
  EXPECT_EQ(log.errors[0], "Unauthorized: You do not have permissions to read from this Channel topic: x");
  clock.advance(120s);
  EXPECT_EQ(server().joinCount("realtime:session:s1"), 1u);
}

TEST_F(RealtimeClientTest, AJoinWithoutAnswerTimesOutAndAsksAgain) {
  auto client = signedInClient();
  server().setJoinAnswer([](const std::string&) { return Answer{Answer::silent, ""}; });
  StatusLog log;
  auto channel = joined(*client, "session:s1", log);
  clock.advance(10s);
  EXPECT_EQ(log.statuses, std::vector<ChannelStatus>{ChannelStatus::timedOut});
  EXPECT_EQ(server().sentEvents("phx_leave").size(), 1u);

  server().setJoinAnswer({});
  clock.advance(1s);
  EXPECT_EQ(joinTimes("realtime:session:s1"), (std::vector<Duration>{0s, 11s}));
  EXPECT_EQ(log.statuses, (std::vector<ChannelStatus>{ChannelStatus::timedOut, ChannelStatus::subscribed}));
}

TEST_F(RealtimeClientTest, ALostSocketFailsItsChannelsAndReconnectsWithBackOff) {
  auto client = signedInClient();
  StatusLog log;
  auto channel = joined(*client, "session:s1", log);

  server().setAccepting(false);
  server().dropAll();
  const Duration dropped = clock.elapsed();
  clock.runDue();
  EXPECT_EQ(log.statuses, (std::vector<ChannelStatus>{ChannelStatus::subscribed, ChannelStatus::channelError}));
  EXPECT_FALSE(client->realtime().isConnected());

  clock.advance(40s);
  std::vector<Duration> attempts;
  for (const auto at : server().connectAttempts()) {
    if (at > dropped) attempts.push_back(at - dropped);
  }
  // 1, 2, 5, 10, 10, 10 seconds apart.
  EXPECT_EQ(attempts, (std::vector<Duration>{1s, 3s, 8s, 18s, 28s, 38s}));

  // Back up: the next attempt connects and the sequence starts over.
  server().setAccepting(true);
  clock.advance(10s);
  EXPECT_TRUE(client->realtime().isConnected());
}

TEST_F(RealtimeClientTest, AnUnansweredHeartbeatClosesTheSocket) {
  auto client = signedInClient();
  StatusLog log;
  auto channel = joined(*client, "session:s1", log);
  clock.advance(25s);
  EXPECT_EQ(server().sentEvents("heartbeat").size(), 1u);
  EXPECT_EQ(server().sentEvents("heartbeat")[0]["topic"], "phoenix");

  server().setAnswerHeartbeats(false);
  clock.advance(25s);
  EXPECT_TRUE(client->realtime().isConnected());
  clock.advance(25s);
  EXPECT_FALSE(client->realtime().isConnected());
  EXPECT_EQ(log.statuses.back(), ChannelStatus::channelError);
  EXPECT_EQ(log.errors.back(), "heartbeat timeout");
}

TEST_F(RealtimeClientTest, ARefreshedTokenIsPushedToJoinedChannels) {
  auto client = signedInClient();
  StatusLog log;
  auto channel = joined(*client, "session:s1", log);
  transport->respond("POST", "/auth/v1/token", 200, sessionAnswer("token-2", "refresh-2", 3600));
  probe(client->auth()->refreshSession());
  clock.runDue();
  const auto pushes = server().sentEvents("access_token");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["topic"], "realtime:session:s1");
  EXPECT_EQ(pushes[0]["payload"], nlohmann::json({{"access_token", "token-2"}}));
  EXPECT_EQ(pushes[0]["join_ref"], server().openSockets()[0]->sent()[0]["ref"]);
}

TEST_F(RealtimeClientTest, BroadcastsTravelBetweenClientsOfOneTopic) {
  auto sender = signedInClient();
  auto receiver = makeClient(options());
  std::vector<nlohmann::json> received;
  StatusLog senderLog;
  StatusLog receiverLog;
  auto out = joined(*sender, "session:s1", senderLog);
  auto in = receiver->channel("session:s1");
  in->onBroadcast("signal", [&](const nlohmann::json& payload) { received.push_back(payload); });
  in->subscribe(receiverLog.callback());
  clock.runDue();

  auto send = probe(out->sendBroadcast("signal", {{"signal", {{"type", "ready"}}}}));
  clock.runDue();
  EXPECT_EQ(send.value(), SendResult::ok);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(
      received[0],
      nlohmann::json({{"type", "broadcast"}, {"event", "signal"}, {"payload", {{"signal", {{"type", "ready"}}}}}}));
}

// When the channel is not joined the broadcast goes over HTTP; the answer decides the result.
TEST_F(RealtimeClientTest, BroadcastsFallBackToHttp) {
  struct Case {
    const char* name;
    std::function<void(FakeTransport&)> setUp;
    SendResult expected;
  };
  const std::vector<Case> cases{
      {"accepted", [](FakeTransport& t) { t.respond("POST", "/realtime/v1/api/broadcast", 202, nullptr); },
       SendResult::ok},
      {"refused",
       [](FakeTransport& t) {
         t.respond("POST", "/realtime/v1/api/broadcast", 401, {{"message", "Unauthorized"}});
       },
       SendResult::error},
      {"offline", [](FakeTransport& t) { t.refuse("POST", "/realtime/v1/api/broadcast"); }, SendResult::error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport = std::make_shared<FakeTransport>(clock);
    auto client = signedInClient();
    server().setJoinAnswer([](const std::string&) { return Answer{Answer::error, "Unauthorized"}; });
    c.setUp(*transport);
    StatusLog log;
    auto channel = joined(*client, "session:s1", log);
    auto send = probe(channel->sendBroadcast("signal", {{"signal", {{"type", "bye"}, {"reason", "user"}}}}));
    clock.runDue();
    EXPECT_EQ(send.value(), c.expected);
    const auto request = transport->requestsTo("/realtime/v1/api/broadcast").at(0);
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(nlohmann::json::parse(request.body),
              nlohmann::json({{"messages",
                               {{{"topic", "session:s1"},
                                 {"event", "signal"},
                                 {"payload", {{"signal", {{"type", "bye"}, {"reason", "user"}}}}},
                                 {"private", true}}}}}));
  }
}

TEST_F(RealtimeClientTest, RemovingAChannelLeavesItAndSilencesIt) {
  auto client = signedInClient();
  StatusLog log;
  std::vector<nlohmann::json> received;
  auto channel = client->channel("session:s1");
  channel->onBroadcast("signal", [&](const nlohmann::json& payload) { received.push_back(payload); });
  channel->subscribe(log.callback());
  clock.runDue();

  auto removal = probe(client->removeChannel(channel));
  EXPECT_FALSE(removal.done());  // waits for the service's reply
  clock.runDue();
  EXPECT_TRUE(removal.done());
  ASSERT_EQ(server().sentEvents("phx_leave").size(), 1u);
  EXPECT_EQ(client->realtime().channelCount(), 0u);
  server().pushBroadcast("realtime:session:s1", "signal", {{"signal", {{"type", "ready"}}}});
  clock.runDue();
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(log.statuses, std::vector<ChannelStatus>{ChannelStatus::subscribed});

  // With no channel left the socket closes after a while.
  clock.advance(50s);
  EXPECT_FALSE(client->realtime().isConnected());
}

TEST_F(RealtimeClientTest, AClosedChannelReportsClosedOnlyForItsCurrentJoin) {
  auto client = signedInClient();
  StatusLog log;
  auto channel = joined(*client, "session:s1", log);
  auto* socket = server().openSockets().at(0);
  // A close for an older join of the topic is ignored; the service's close of this join is not.
  server().sendFrame(*socket, {{"topic", "realtime:session:s1"},
                               {"event", "phx_close"},
                               {"payload", nlohmann::json::object()},
                               {"ref", "999"}});
  clock.runDue();
  EXPECT_EQ(log.statuses, std::vector<ChannelStatus>{ChannelStatus::subscribed});
  server().closeChannel("realtime:session:s1");
  clock.runDue();
  EXPECT_EQ(log.statuses, (std::vector<ChannelStatus>{ChannelStatus::subscribed, ChannelStatus::closed}));
}

}  // namespace
}  // namespace quelma::supabase
