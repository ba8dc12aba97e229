// Realtime (/realtime/v1) against running servers and a database.
#include "server/tests/support/api.h"

#include "server/src/gateway/jwt.h"

#include <gtest/gtest.h>

#include <thread>

namespace quelma::server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class RealtimeProtocol : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    database = new TestDatabase();
    server = new TestServer(*database, {{"jobs", {{"intervalSeconds", 1}}}});
  }
  static void TearDownTestSuite() {
    delete server;
    delete database;
  }
  void SetUp() override { api = std::make_unique<Api>(*server); }

  static json joinPayload(const std::string& token, bool isPrivate, json changes = json::array(), bool self = false,
                          bool ack = false) {
    json payload = {{"config",
                     {{"broadcast", {{"ack", ack}, {"self", self}}},
                      {"presence", {{"enabled", false}, {"key", ""}}},
                      {"postgres_changes", changes},
                      {"private", isPrivate}}}};
    if (!token.empty()) payload["access_token"] = token;
    return payload;
  }

  static json broadcastMessage(const std::string& topic, const std::string& ref, const json& body) {
    return {{"topic", topic},
            {"event", "broadcast"},
            {"ref", ref},
            {"payload", {{"type", "broadcast"}, {"event", "signal"}, {"payload", body}}}};
  }

  static bool isEvent(const json& message, const std::string& event) { return message.value("event", "") == event; }

  static TestDatabase* database;
  static TestServer* server;
  std::unique_ptr<Api> api;
};

TestDatabase* RealtimeProtocol::database = nullptr;
TestServer* RealtimeProtocol::server = nullptr;

TEST_F(RealtimeProtocol, HeartbeatsAndBadFramesKeepTheConnection) {
  WsClient ws(server->port(), api->websocketTarget());
  ws.send({{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", "1"}});
  const auto beat = ws.replyTo("1");
  ASSERT_TRUE(beat);
  EXPECT_EQ(*beat, json::parse(
                       R"({"topic":"phoenix","event":"phx_reply","payload":{"status":"ok","response":{}},"ref":"1"})"));

  struct Case {
    std::string frame;
    std::string reason;
  };
  const Case cases[] = {
      {"this is not json", "malformed message: not JSON"},
      {"[null,\"2\",\"phoenix\",\"heartbeat\",{}]", "malformed message: expected a JSON object (serializer 1.0.0)"},
      {R"({"topic":"phoenix","event":"heartbeat","payload":{}})", "malformed message: missing \"ref\""},
      {R"({"topic":"phoenix","event":"heartbeat","payload":[],"ref":"3"})",
       "malformed message: payload must be an object"},
  };
  for (const auto& c : cases) {
    ws.sendText(c.frame);
    const auto reply = ws.nextWhere([](const json& m) { return m.value("event", "") == "phx_reply"; });
    ASSERT_TRUE(reply) << c.frame;
    EXPECT_EQ((*reply)["payload"]["status"], "error");
    EXPECT_EQ((*reply)["payload"]["response"]["reason"], c.reason);
  }
  ws.send({{"topic", "lobby"}, {"event", "phx_join"}, {"payload", json::object()}, {"ref", "4"}});
  EXPECT_EQ((*ws.replyTo("4"))["payload"]["response"]["reason"], "unmatched topic");
  ws.send(broadcastMessage("realtime:never-joined", "5", json::object()));
  EXPECT_EQ((*ws.replyTo("5"))["payload"]["response"]["reason"], "unmatched topic");
  ws.send({{"topic", "realtime:never-joined"}, {"event", "phx_leave"}, {"payload", json::object()}, {"ref", "6"}});
  EXPECT_EQ((*ws.replyTo("6"))["payload"]["status"], "ok");
  ws.send({{"topic", "realtime:"}, {"event", "phx_join"}, {"payload", json::object()}, {"ref", "7"}});
  EXPECT_EQ((*ws.replyTo("7"))["payload"]["response"]["reason"], "TopicNameRequired: You must provide a topic name");
  ws.send({{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", "8"}});
  EXPECT_TRUE(ws.replyTo("8"));
  EXPECT_FALSE(ws.closed());
}

TEST_F(RealtimeProtocol, UpgradeRefusals) {
  struct Case {
    std::string target;
    unsigned status;
    std::string error;
  };
  const Case cases[] = {
      {"/realtime/v1/websocket?vsn=1.0.0", 401, "API key is missing"},
      {"/realtime/v1/websocket?apikey=a.b.c&vsn=1.0.0", 401, "The token provided is not a valid JWT"},
      {"/realtime/v1/websocket?apikey=sb_publishable_nope&vsn=1.0.0", 401, "The token provided is not a valid JWT"},
      {"/realtime/v1/websocket?apikey=" + signJwt({{"role", "anon"}, {"exp", 1}}, server->jwtSecret()), 401,
       "Token has expired"},
      {"/realtime/v1/websocket?apikey=" + signJwt({{"role", "anon"}}, server->jwtSecret()), 401,
       "Fields `role` and `exp` are required in JWT"},
      {"/realtime/v1/websocket?apikey=" + server->publishableKey() + "&vsn=2.0.0", 400, ""},
      {"/realtime/v1/elsewhere?apikey=" + server->publishableKey(), 404, ""},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = refusedUpgrade(server->port(), c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    if (!c.error.empty()) {
      EXPECT_EQ(answer.json()["error"].get<std::string>().rfind(c.error, 0), 0u) << answer.body;
    }
  }
  // A legacy anon JWT works as the key.
  WsClient legacy(server->port(),
                  api->websocketTarget(signJwt({{"role", "anon"}, {"exp", 4102444800}}, server->jwtSecret())));
  EXPECT_EQ((*legacy.join("realtime:legacy", joinPayload("", false)))["payload"]["status"], "ok");
}

TEST_F(RealtimeProtocol, PublicBroadcastHonoursSelfAndAck) {
  WsClient a(server->port(), api->websocketTarget());
  WsClient b(server->port(), api->websocketTarget());
  const auto joinedA = a.join("realtime:room-1", joinPayload("", false, json::array(), false, true));
  ASSERT_EQ((*joinedA)["payload"], json::parse(R"({"status":"ok","response":{"postgres_changes":[]}})"));
  ASSERT_EQ((*b.join("realtime:room-1", joinPayload("", false, json::array(), true, false)))["payload"]["status"],
            "ok");

  a.send(broadcastMessage("realtime:room-1", "10", {{"n", 1}}));
  EXPECT_EQ((*a.replyTo("10"))["payload"]["status"], "ok");
  const auto atB = b.nextWhere([](const json& m) { return isEvent(m, "broadcast"); });
  ASSERT_TRUE(atB);
  EXPECT_EQ(*atB, json::parse(R"({"topic":"realtime:room-1","event":"broadcast","ref":null,
                                  "payload":{"type":"broadcast","event":"signal","payload":{"n":1}}})"));
  b.send(broadcastMessage("realtime:room-1", "11", {{"n", 2}}));
  EXPECT_EQ((*b.nextWhere([](const json& m) { return isEvent(m, "broadcast"); }))["payload"]["payload"]["n"], 2);
  EXPECT_EQ((*a.nextWhere([](const json& m) { return isEvent(m, "broadcast"); }))["payload"]["payload"]["n"], 2);
  // A never hears its own (self off); without ack, B got no reply.
  EXPECT_FALSE(a.nextWhere([](const json& m) { return isEvent(m, "broadcast"); }, 300ms));
  EXPECT_FALSE(b.replyTo("11", 300ms));

  // Leave: ok reply, then phx_close with the join ref; afterwards nothing arrives.
  b.send({{"topic", "realtime:room-1"}, {"event", "phx_leave"}, {"payload", json::object()}, {"ref", "12"}});
  EXPECT_EQ((*b.replyTo("12"))["payload"]["status"], "ok");
  const auto closed = b.nextWhere([](const json& m) { return isEvent(m, "phx_close"); });
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["ref"], "1");
  a.send(broadcastMessage("realtime:room-1", "13", {{"n", 3}}));
  EXPECT_FALSE(b.nextWhere([](const json& m) { return isEvent(m, "broadcast"); }, 300ms));
  // Public and private channels of one name are separate.
  WsClient c(server->port(), api->websocketTarget());
  const Device device = api->newDevice();
  (void)c.join("realtime:room-1", joinPayload(device.accessToken, true));
  a.send(broadcastMessage("realtime:room-1", "14", {{"n", 4}}));
  EXPECT_FALSE(c.nextWhere([](const json& m) { return isEvent(m, "broadcast"); }, 300ms));
}

TEST_F(RealtimeProtocol, PrivateSignalingAllowedAndDenied) {
  const Device controller = api->linkedDevice("controller");
  const Device host = api->newDevice("host");
  const Device stranger = api->newDevice("stranger");
  const std::string topic = "realtime:session:" + api->openSession(controller, host);

  WsClient a(server->port(), api->websocketTarget());
  WsClient b(server->port(), api->websocketTarget());
  WsClient c(server->port(), api->websocketTarget());
  ASSERT_EQ((*a.join(topic, joinPayload(controller.accessToken, true)))["payload"]["status"], "ok");
  ASSERT_EQ((*b.join(topic, joinPayload(host.accessToken, true)))["payload"]["status"], "ok");
  for (const std::string& token : {stranger.accessToken, std::string()}) {
    const auto refused = c.join(topic, joinPayload(token, true));
    EXPECT_EQ((*refused)["payload"]["status"], "error");
    EXPECT_EQ((*refused)["payload"]["response"]["reason"],
              "Unauthorized: You do not have permissions to read from this Channel topic: " + topic.substr(9));
  }
  a.send(broadcastMessage(topic, "20", {{"type", "offer"}}));
  const auto offer = b.nextWhere([](const json& m) { return isEvent(m, "broadcast"); });
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["payload"]["payload"]["type"], "offer");

  // A topic the caller may read but not write: sends are dropped without a reply, even with ack.
  const std::string incoming = "realtime:db-incoming:" + host.deviceId;
  WsClient d(server->port(), api->websocketTarget());
  ASSERT_EQ((*b.join(incoming, joinPayload(host.accessToken, true)))["payload"]["status"], "ok");
  ASSERT_EQ((*d.join(incoming, joinPayload(host.accessToken, true, json::array(), false, true)))["payload"]["status"],
            "ok");
  d.send(broadcastMessage(incoming, "21", {{"forged", true}}));
  EXPECT_FALSE(d.replyTo("21", 500ms));
  EXPECT_FALSE(b.nextWhere([](const json& m) { return isEvent(m, "broadcast"); }, 300ms));
  // An invalid access token on join.
  const auto bad = c.join(topic, joinPayload("not.a.token", true));
  EXPECT_EQ((*bad)["payload"]["response"]["reason"], "MalformedJWT: The token provided is not a valid JWT");
}

TEST_F(RealtimeProtocol, RowChangesReachOnlySubscribersAllowedToReadThem) {
  const Device requester = api->linkedDevice("requester");
  const Device target = api->newDevice("target");
  const Device spy = api->newDevice("spy");
  const json entry = {{"event", "INSERT"},
                      {"schema", "public"},
                      {"table", "connection_requests"},
                      {"filter", "target_device_id=eq." + target.deviceId}};

  WsClient watcher(server->port(), api->websocketTarget());
  const std::string topic = "realtime:db-incoming:" + target.deviceId;
  const auto joined = watcher.join(topic, joinPayload(target.accessToken, true, {entry}));
  ASSERT_EQ((*joined)["payload"]["status"], "ok");
  const json echoed = (*joined)["payload"]["response"]["postgres_changes"];
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(echoed[0]["filter"], entry["filter"]);
  EXPECT_EQ(echoed[0]["event"], "INSERT");
  const std::int64_t id = echoed[0]["id"];
  const auto system = watcher.nextWhere([](const json& m) { return isEvent(m, "system"); });
  ASSERT_TRUE(system);
  EXPECT_EQ((*system)["payload"], json({{"extension", "postgres_changes"},
                                        {"status", "ok"},
                                        {"message", "Subscribed to PostgreSQL"},
                                        {"channel", topic.substr(9)}}));

  // The spy subscribes on its own channel with a filter for someone else's device.
  WsClient spying(server->port(), api->websocketTarget());
  ASSERT_EQ((*spying.join("realtime:db-incoming:" + spy.deviceId,
                          joinPayload(spy.accessToken, true, {entry})))["payload"]["status"],
            "ok");

  const HttpAnswer request =
      api->rpc(requester.accessToken, "request_connection", {{"p_computer_id", target.computerId}});
  ASSERT_EQ(request.status, 200u) << request.body;
  const auto change = watcher.nextWhere([](const json& m) { return isEvent(m, "postgres_changes"); });
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["ref"], nullptr);
  EXPECT_EQ((*change)["payload"]["ids"], json({id}));
  const json data = (*change)["payload"]["data"];
  EXPECT_EQ(data["type"], "INSERT");
  EXPECT_EQ(data["schema"], "public");
  EXPECT_EQ(data["table"], "connection_requests");
  EXPECT_EQ(data["errors"], nullptr);
  EXPECT_FALSE(data.contains("old_record"));
  EXPECT_EQ(data["record"]["id"], request.json()["id"]);
  EXPECT_EQ(data["record"]["status"], "pending");
  EXPECT_EQ(data["commit_timestamp"].get<std::string>().size(), 24u);
  bool hasTypedColumn = false;
  for (const auto& column : data["columns"])
    hasTypedColumn |= column == json({{"name", "target_device_id"}, {"type", "uuid"}});
  EXPECT_TRUE(hasTypedColumn);
  EXPECT_FALSE(spying.nextWhere([](const json& m) { return isEvent(m, "postgres_changes"); }, 1000ms));

  // Updates of one row, watched by the requester.
  const std::string requestId = request.json()["id"];
  WsClient requesterWatch(server->port(), api->websocketTarget());
  const json updates = {
      {"event", "UPDATE"}, {"schema", "public"}, {"table", "connection_requests"}, {"filter", "id=eq." + requestId}};
  ASSERT_EQ((*requesterWatch.join("realtime:db-request:" + requestId,
                                  joinPayload(requester.accessToken, true, {updates})))["payload"]["status"],
            "ok");
  ASSERT_TRUE(requesterWatch.nextWhere([](const json& m) { return isEvent(m, "system"); }));
  ASSERT_EQ(
      api->rpc(target.accessToken, "respond_to_connection_request", {{"p_request_id", requestId}, {"p_accept", false}})
          .status,
      200u);
  const auto updated = requesterWatch.nextWhere([](const json& m) { return isEvent(m, "postgres_changes"); });
  ASSERT_TRUE(updated);
  EXPECT_EQ((*updated)["payload"]["data"]["type"], "UPDATE");
  EXPECT_EQ((*updated)["payload"]["data"]["record"]["status"], "rejected");
  EXPECT_EQ((*updated)["payload"]["data"]["old_record"], json({{"id", requestId}}));
  // The INSERT-only watcher does not get the update.
  EXPECT_FALSE(watcher.nextWhere([](const json& m) { return isEvent(m, "postgres_changes"); }, 500ms));
}

TEST_F(RealtimeProtocol, RowChangeSubscriptionErrors) {
  const Device device = api->newDevice();
  struct Case {
    json entry;
    std::string message;
  };
  const Case cases[] = {
      {{{"event", "*"}, {"schema", "public"}, {"table", "devices"}}, "Unable to subscribe to changes"},
      {{{"event", "*"}, {"schema", "public"}, {"table", "no_table"}}, "Unable to subscribe to changes"},
      {{{"event", "*"}, {"schema", "public"}, {"table", "sessions"}, {"filter", "id=gt.5"}},
       "Error parsing `filter` params"},
      {{{"event", "*"}, {"schema", "public"}, {"table", "sessions"}, {"filter", "id=eq.not-a-uuid"}},
       "Error parsing `filter` params"},
      {{{"event", "*"}, {"schema", "public"}, {"table", "sessions"}, {"filter", "nope=eq.1"}},
       "Unable to subscribe to changes"},
      {{{"event", "*"}}, "No subscription params provided"},
  };
  WsClient ws(server->port(), api->websocketTarget());
  const std::string topic = "realtime:db-incoming:" + device.deviceId;
  for (const auto& c : cases) {
    const auto joined = ws.join(topic, joinPayload(device.accessToken, true, {c.entry}));
    // The join itself succeeds; the subscription's failure comes as a system message.
    ASSERT_EQ((*joined)["payload"]["status"], "ok");
    const auto system = ws.nextWhere([](const json& m) { return isEvent(m, "system"); });
    ASSERT_TRUE(system);
    EXPECT_EQ((*system)["payload"]["status"], "error");
    EXPECT_EQ((*system)["payload"]["message"].get<std::string>().rfind(c.message, 0), 0u)
        << (*system)["payload"]["message"];
  }
}

TEST_F(RealtimeProtocol, TokenExpiryClosesTheChannelUnlessRefreshed) {
  TestServer shortLived(*database, {{"jwt", {{"expirySeconds", 5}}}});
  Api shortApi(shortLived);
  const json session = shortApi.signInAnonymously();
  WsClient ws(shortLived.port(), shortApi.websocketTarget());
  ASSERT_EQ((*ws.join("realtime:expiring", joinPayload(session["access_token"], false)))["payload"]["status"], "ok");
  ASSERT_EQ((*ws.join("realtime:refreshed", joinPayload(session["access_token"], false)))["payload"]["status"], "ok");
  // Before the first token runs out, the second channel gets a fresh one.
  std::this_thread::sleep_for(2s);
  const HttpAnswer refreshed =
      shortApi.auth("POST", "/token?grant_type=refresh_token", {{"refresh_token", session["refresh_token"]}});
  ASSERT_EQ(refreshed.status, 200u);
  ws.send({{"topic", "realtime:refreshed"},
           {"event", "access_token"},
           {"ref", "30"},
           {"join_ref", "2"},
           {"payload", {{"access_token", refreshed.json()["access_token"]}}}});

  const auto system = ws.nextWhere([](const json& m) { return isEvent(m, "system"); }, 8s);
  ASSERT_TRUE(system);
  EXPECT_EQ((*system)["topic"], "realtime:expiring");
  EXPECT_EQ((*system)["payload"]["extension"], "system");
  EXPECT_EQ((*system)["payload"]["status"], "error");
  const std::string message = (*system)["payload"]["message"];
  EXPECT_EQ(message.rfind("Token has expired ", 0), 0u) << message;
  const auto closed = ws.nextWhere([](const json& m) { return isEvent(m, "phx_close"); });
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["topic"], "realtime:expiring");
  EXPECT_EQ((*closed)["ref"], "1");
  // The refreshed channel still carries broadcasts.
  WsClient other(shortLived.port(), shortApi.websocketTarget());
  ASSERT_EQ((*other.join("realtime:refreshed", joinPayload("", false)))["payload"]["status"], "ok");
  other.send(broadcastMessage("realtime:refreshed", "31", {{"still", "here"}}));
  EXPECT_TRUE(ws.nextWhere([](const json& m) { return isEvent(m, "broadcast"); }));
  // An expired token pushed to a channel closes it at once.
  ws.send({{"topic", "realtime:refreshed"},
           {"event", "access_token"},
           {"ref", "32"},
           {"payload", {{"access_token", signJwt({{"role", "authenticated"}, {"exp", 1}}, shortLived.jwtSecret())}}}});
  const auto ended = ws.nextWhere([](const json& m) { return isEvent(m, "system"); });
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["payload"]["message"].get<std::string>().rfind("Token has expired", 0), 0u);
}

TEST_F(RealtimeProtocol, IdleSocketsAreClosed) {
  TestServer strict(*database, {{"realtime", {{"idleTimeoutSeconds", 2}}}});
  Api strictApi(strict);
  WsClient silent(strict.port(), strictApi.websocketTarget());
  WsClient beating(strict.port(), strictApi.websocketTarget());
  for (int i = 0; i < 8; ++i) {
    beating.send(
        {{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", std::to_string(i)}});
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_TRUE(silent.closed(2s));
  EXPECT_FALSE(beating.closed());
}

TEST_F(RealtimeProtocol, TwoServersShareBroadcastsAndRowChanges) {
  TestServer second(*database);
  Api secondApi(second);
  const Device controller = api->linkedDevice("controller");
  const Device host = api->newDevice("host");
  const std::string topic = "realtime:session:" + api->openSession(controller, host);

  WsClient onFirst(server->port(), api->websocketTarget());
  WsClient onSecond(second.port(), secondApi.websocketTarget());
  ASSERT_EQ((*onFirst.join(topic, joinPayload(controller.accessToken, true)))["payload"]["status"], "ok");
  ASSERT_EQ((*onSecond.join(topic, joinPayload(host.accessToken, true)))["payload"]["status"], "ok");
  onFirst.send(broadcastMessage(topic, "40", {{"type", "offer"}}));
  const auto small = onSecond.nextWhere([](const json& m) { return isEvent(m, "broadcast"); });
  ASSERT_TRUE(small);
  EXPECT_EQ((*small)["payload"]["payload"]["type"], "offer");
  // A payload far beyond one notification's 8000 bytes, with multi-byte characters.
  std::string sdp;
  for (int i = 0; i < 4000; ++i) sdp += "a=candidate ä\"\\ " + std::to_string(i) + "\n";
  onSecond.send(broadcastMessage(topic, "41", {{"type", "answer"}, {"sdp", sdp}}));
  const auto large = onFirst.nextWhere([](const json& m) { return isEvent(m, "broadcast"); });
  ASSERT_TRUE(large);
  EXPECT_EQ((*large)["payload"]["payload"]["sdp"], sdp);

  // A row change made through one server reaches a subscriber on the other.
  WsClient watcher(second.port(), secondApi.websocketTarget());
  const json entry = {{"event", "*"},
                      {"schema", "public"},
                      {"table", "connection_requests"},
                      {"filter", "target_device_id=eq." + host.deviceId}};
  ASSERT_EQ((*watcher.join("realtime:db-incoming:" + host.deviceId,
                           joinPayload(host.accessToken, true, {entry})))["payload"]["status"],
            "ok");
  ASSERT_TRUE(watcher.nextWhere([](const json& m) { return isEvent(m, "system"); }));
  const Device third = api->linkedDevice("third");
  ASSERT_EQ(api->rpc(third.accessToken, "request_connection", {{"p_computer_id", host.computerId}}).status, 200u);
  EXPECT_TRUE(watcher.nextWhere([](const json& m) { return isEvent(m, "postgres_changes"); }));
}

TEST_F(RealtimeProtocol, HttpBroadcastEndpoint) {
  const Device controller = api->linkedDevice("controller");
  const Device host = api->newDevice("host");
  const Device stranger = api->newDevice("stranger");
  const std::string session = api->openSession(controller, host);
  WsClient publicRoom(server->port(), api->websocketTarget());
  WsClient privateRoom(server->port(), api->websocketTarget());
  ASSERT_EQ((*publicRoom.join("realtime:lobby", joinPayload("", false)))["payload"]["status"], "ok");
  ASSERT_EQ(
      (*privateRoom.join("realtime:session:" + session, joinPayload(host.accessToken, true)))["payload"]["status"],
      "ok");

  auto send = [&](const std::string& token, const json& body) {
    auto headers = token.empty() ? api->keyHeaders() : api->userHeaders(token);
    return api->http.post("/realtime/v1/api/broadcast", body, headers);
  };
  const HttpAnswer accepted =
      send("", {{"messages", {{{"topic", "lobby"}, {"event", "ping"}, {"payload", {{"n", 1}}}, {"id", "m-1"}}}}});
  EXPECT_EQ(accepted.status, 202u);
  EXPECT_EQ(accepted.body, "");
  const auto ping = publicRoom.nextWhere([](const json& m) { return isEvent(m, "broadcast"); });
  ASSERT_TRUE(ping);
  EXPECT_EQ((*ping)["payload"],
            json({{"type", "broadcast"}, {"event", "ping"}, {"payload", {{"n", 1}}}, {"meta", {{"id", "m-1"}}}}));

  const json privateMessage = {
      {"messages",
       {{{"topic", "session:" + session}, {"event", "signal"}, {"payload", {{"bye", true}}}, {"private", true}}}}};
  EXPECT_EQ(send(stranger.accessToken, privateMessage).status, 202u);
  EXPECT_FALSE(privateRoom.nextWhere([](const json& m) { return isEvent(m, "broadcast"); }, 500ms));
  EXPECT_EQ(send(controller.accessToken, privateMessage).status, 202u);
  EXPECT_TRUE(privateRoom.nextWhere([](const json& m) { return isEvent(m, "broadcast"); }));

  const HttpAnswer invalid = send("", {{"messages", {{{"topic", "lobby"}, {"payload", json::object()}}}}});
  EXPECT_EQ(invalid.status, 422u);
  EXPECT_EQ(invalid.json()["errors"]["messages"][0]["event"], json({"can't be blank"}));
  EXPECT_EQ(send("", json::object()).status, 422u);
  EXPECT_EQ(send("garbage", privateMessage).status, 401u);
  EXPECT_EQ(send("garbage", privateMessage).json(), json({{"message", "Unauthorized"}}));
}

TEST_F(RealtimeProtocol, ExpiryJobRunsOnATimer) {
  const Device requester = api->linkedDevice("requester");
  const Device target = api->newDevice("target");
  const HttpAnswer request =
      api->rpc(requester.accessToken, "request_connection", {{"p_computer_id", target.computerId}});
  ASSERT_EQ(request.status, 200u);
  const std::string id = request.json()["id"];
  database->admin("update public.connection_requests set expires_at = now() - interval '1 second' where id = '" + id +
                  "'");
  std::string status;
  for (int i = 0; i < 40 && status != "expired"; ++i) {
    std::this_thread::sleep_for(100ms);
    status = database->admin("select status from public.connection_requests where id = '" + id + "'");
  }
  EXPECT_EQ(status, "expired");
}

}  // namespace
}  // namespace quelma::server::testing
