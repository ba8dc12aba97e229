// The TURN-credentials function, unknown routes and bad input against a running server.
#include "server/tests/support/api.h"

#include "server/src/base/crypto.h"
#include "server/src/gateway/jwt.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quelma::server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ServerEdges : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    database = new TestDatabase();
    server = new TestServer(*database,
                            {{"http", {{"maxBodyBytes", 64 * 1024}}}, {"realtime", {{"sendQueueBytes", 256 * 1024}}}});
  }
  static void TearDownTestSuite() {
    delete server;
    delete database;
  }
  void SetUp() override { api = std::make_unique<Api>(*server); }

  static TestDatabase* database;
  static TestServer* server;
  std::unique_ptr<Api> api;
};

TestDatabase* ServerEdges::database = nullptr;
TestServer* ServerEdges::server = nullptr;

TEST_F(ServerEdges, TurnCredentialsForASignedInDevice) {
  const json session = api->signInAnonymously();
  const std::string userId = session["user"]["id"];
  // Called as the app does: bearer, apikey, JSON body "{}".
  const HttpAnswer answer =
      api->http.post("/functions/v1/turn-credentials", json::object(), api->userHeaders(session["access_token"]));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const json body = answer.json();
  EXPECT_EQ(body["ttl"], 3600);
  ASSERT_EQ(body["iceServers"].size(), 2u);
  const json& turn = body["iceServers"][0];
  EXPECT_EQ(turn["urls"], json({"turn:127.0.0.1:3478?transport=udp", "turn:127.0.0.1:3478?transport=tcp"}));
  const std::string username = turn["username"];
  const auto colon = username.find(':');
  ASSERT_NE(colon, std::string::npos);
  EXPECT_EQ(username.substr(colon + 1), userId);
  const long long expiry = std::stoll(username.substr(0, colon));
  EXPECT_NEAR(static_cast<double>(expiry - std::time(nullptr)), 3600.0, 5.0);
  // coturn's REST-API rule: base64(HMAC-SHA1(secret, "expiry:user")).
  EXPECT_EQ(turn["credential"], base64Encode(hmacSha1(server->turnSecret(), username)));
  EXPECT_EQ(body["iceServers"][1], json({{"urls", {"stun:127.0.0.1:3478"}}}));
}

// The credentials open an allocation on a real coturn started by scripts/coturn with the same
// secret; a tampered credential does not. Skipped where coturn is not installed.
TEST_F(ServerEdges, CredentialsOpenARealRelay) {
  if (std::system("command -v turnserver >/dev/null && command -v turnutils_uclient >/dev/null") != 0) {
    GTEST_SKIP() << "coturn (turnserver, turnutils_uclient) is not installed";
  }
  const std::string folder = std::filesystem::temp_directory_path() / ("quelma-coturn-" + hexEncode(randomBytes(4)));
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/secret") << server->turnSecret() << "\n";
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(probe.local_endpoint().port());
  probe.close();
  const std::string coturn = std::string(QUELMA_SOURCE_DIR) + "/scripts/coturn";
  ASSERT_EQ(std::system((coturn + " start " + folder + " " + folder + "/secret " + port + " >/dev/null").c_str()), 0);

  const json turn = api->http
                        .post("/functions/v1/turn-credentials", json::object(),
                              api->userHeaders(api->signInAnonymously()["access_token"]))
                        .json()["iceServers"][0];
  auto allocate = [&](const std::string& user, const std::string& password) {
    return std::system(("timeout 20 turnutils_uclient -y -n 1 -m 1 -p " + port + " -u '" + user + "' -w '" + password +
                        "' 127.0.0.1 >/dev/null 2>&1")
                           .c_str());
  };
  const std::string username = turn["username"];
  EXPECT_EQ(allocate(username, turn["credential"]), 0);
  EXPECT_NE(allocate(username, base64Encode(hmacSha1("some other secret", username))), 0);
  std::system((coturn + " stop " + folder).c_str());
  std::filesystem::remove_all(folder);
}

TEST_F(ServerEdges, TurnCredentialsRefusals) {
  struct Case {
    std::map<std::string, std::string> headers;
    unsigned status;
    json body;
  };
  const std::string anonKeyJwt = signJwt({{"role", "anon"}, {"exp", 4102444800}}, server->jwtSecret());
  const Case cases[] = {
      {{}, 401, {{"code", "UNAUTHORIZED_NO_AUTH_HEADER"}, {"message", "Missing authorization header"}}},
      {{{"Authorization", "Bearer " + server->publishableKey()}},
       401,
       {{"code", "UNAUTHORIZED_INVALID_JWT_FORMAT"}, {"message", "Invalid JWT"}}},
      {{{"Authorization",
         "Bearer " + signJwt({{"role", "authenticated"}, {"sub", "x"}, {"exp", 1}}, server->jwtSecret())}},
       401,
       {{"code", "UNAUTHORIZED_INVALID_JWT_FORMAT"}, {"message", "Invalid JWT"}}},
      {{{"Authorization", "Bearer " + anonKeyJwt}},
       401,
       {{"error", "not_signed_in"}, {"message", "TURN credentials are for signed-in devices"}}},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = api->http.post("/functions/v1/turn-credentials", json::object(), c.headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.json(), c.body);
  }
  const HttpAnswer unknown = api->http.post("/functions/v1/nope", json::object(), {});
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.json(), json({{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}}));
}

TEST_F(ServerEdges, UnknownRoutesAndOversizedBodies) {
  for (const std::string path : {"/", "/nothing", "/rest/v2/x", "/authx/v1/user", "/realtime/v1/api/other"}) {
    const HttpAnswer answer = api->http.get(path, api->keyHeaders());
    EXPECT_EQ(answer.status, 404u) << path;
  }
  const std::string usersBefore = database->admin("select count(*) from auth.users");
  const std::string big = "{\"data\":\"" + std::string(100 * 1024, 'x') + "\"}";
  struct Case {
    std::string path;
    std::string code;
  };
  for (const Case& c : {Case{"/auth/v1/signup", "request_entity_too_large"}, Case{"/rest/v1/rpc/heartbeat", "PGRST413"},
                        Case{"/realtime/v1/api/broadcast", ""}}) {
    const HttpAnswer answer = api->http.request("POST", c.path, api->keyHeaders(), big);
    EXPECT_EQ(answer.status, 413u) << c.path;
    if (!c.code.empty()) {
      EXPECT_EQ(answer.json()["code"], c.code) << c.path;
    }
  }
  // Nothing was written and the server answers as before.
  EXPECT_EQ(database->admin("select count(*) from auth.users"), usersBefore);
  EXPECT_EQ(api->http.get("/health").status, 200u);
}

TEST_F(ServerEdges, SlowAndVanishedClientsBlockNobody) {
  namespace net = boost::asio;
  net::io_context context;
  // Connections that send half a request and then nothing, and one that vanishes mid-body.
  std::vector<std::unique_ptr<net::ip::tcp::socket>> slow;
  for (int i = 0; i < 20; ++i) {
    auto socket = std::make_unique<net::ip::tcp::socket>(context);
    socket->connect({net::ip::make_address("127.0.0.1"), server->port()});
    net::write(
        *socket,
        net::buffer(std::string("POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"da")));
    slow.push_back(std::move(socket));
  }
  slow.back()->close();
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(api->http.get("/health").status, 200u);
  EXPECT_EQ(api->signInAnonymously()["token_type"], "bearer");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // A websocket subscriber that never reads while a room is flooded: it is dropped, the others
  // get everything.
  WsClient reader(server->port(), api->websocketTarget());
  ASSERT_EQ((*reader.join("realtime:flood", {{"config", {{"private", false}}}}))["payload"]["status"], "ok");
  WsClient stuck(server->port(), api->websocketTarget(), false);
  stuck.send({{"topic", "realtime:flood"},
              {"event", "phx_join"},
              {"payload", json::object()},
              {"ref", "1"},
              {"join_ref", "1"}});
  {
    WsClient sender(server->port(), api->websocketTarget());
    ASSERT_EQ((*sender.join("realtime:flood", {{"config", {{"private", false}}}}))["payload"]["status"], "ok");
    std::this_thread::sleep_for(300ms);
    const std::string blob(16000, 'f');
    int received = 0;
    for (int i = 0; i < 600; ++i) {
      sender.send({{"topic", "realtime:flood"},
                   {"event", "broadcast"},
                   {"ref", std::to_string(i)},
                   {"payload", {{"type", "broadcast"}, {"event", "blob"}, {"payload", {{"i", i}, {"blob", blob}}}}}});
      // Paced so that a reader that keeps reading is never the one that falls behind.
      if ((i + 1) % 10 != 0) continue;
      while (received < i + 1 &&
             reader.nextWhere([](const json& m) { return m.value("event", "") == "broadcast"; }, 5s)) {
        ++received;
      }
    }
    EXPECT_EQ(received, 600);
  }
  EXPECT_NE(server->log().find("does not read what it is sent"), std::string::npos) << server->log();
  EXPECT_TRUE(server->running());
}

}  // namespace
}  // namespace quelma::server::testing
