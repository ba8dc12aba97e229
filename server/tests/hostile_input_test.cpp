// Hostile input against running servers: every row is a request or frame an attacker with the
// publishable key could send, with the answer it must get; the process must go on serving.
#include "server/tests/support/api.h"

#include "server/src/base/crypto.h"
#include "server/src/db/pg.h"
#include "server/src/gateway/jwt.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quelma::server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string deepArray = std::string(100000, '[') + std::string(100000, ']');

// A raw TCP connection from a chosen loopback address (all of 127/8 reaches the server), so a
// test can play an abusive client beside the well-behaved ones on 127.0.0.1.
class RawConnection {
public:
  RawConnection(std::uint16_t port, const std::string& from) {
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    _connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    timeval timeout{0, 300 * 1000};
    setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawConnection() {
    if (_fd >= 0) ::close(_fd);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return _connected; }
  // Sends `request` and answers what came back within `timeout` (until the server closed).
  std::string exchange(const std::string& request, std::chrono::milliseconds timeout) {
    ::send(_fd, request.data(), request.size(), MSG_NOSIGNAL);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string answer;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      const auto got = ::recv(_fd, buffer, sizeof buffer, 0);
      if (got == 0) break;
      if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    }
    return answer;
  }
  // True when the server closed the connection (a read answers end of stream).
  bool closedByServer() {
    char byte = 0;
    for (int i = 0; i < 10; ++i) {
      const auto got = ::recv(_fd, &byte, 1, 0);
      if (got == 0) return true;
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;
    }
    return false;
  }

private:
  int _fd = -1;
  bool _connected = false;
};

class HostileInput : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    database = new TestDatabase();
    server = new TestServer(*database);
  }
  static void TearDownTestSuite() {
    delete server;
    delete database;
  }
  void SetUp() override { api = std::make_unique<Api>(*server); }

  static json frame(const std::string& topic, const std::string& event, const json& payload, const std::string& ref) {
    return {{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}};
  }
  static json changesJoin(const json& entries) { return {{"config", {{"postgres_changes", entries}}}}; }

  // The process still answers HTTP and websocket.
  static void expectServing(const TestServer& target) {
    HttpClient http(target.port());
    EXPECT_EQ(http.get("/health").status, 200u);
    Api healthApi(target);
    WsClient ws(target.port(), healthApi.websocketTarget());
    ws.send(frame("phoenix", "heartbeat", json::object(), "h"));
    const auto beat = ws.replyTo("h");
    ASSERT_TRUE(beat);
    EXPECT_EQ((*beat)["payload"]["status"], "ok");
  }

  static TestDatabase* database;
  static TestServer* server;
  std::unique_ptr<Api> api;
};

TestDatabase* HostileInput::database = nullptr;
TestServer* HostileInput::server = nullptr;

TEST_F(HostileInput, WebsocketFramesGetAnErrorAndTheServerGoesOn) {
  const json expired = {
      {"access_token", signJwt({{"role", "authenticated"}, {"sub", "u"}, {"exp", 1}}, server->jwtSecret())}};
  json manyEntries = json::array();
  for (int i = 0; i < 101; ++i) manyEntries.push_back({{"event", "*"}, {"table", "devices"}});
  const std::string topic = "realtime:hostile";
  struct Case {
    std::string frame;
    std::string reason;  // the reply's reason starts with it
  };
  const Case cases[] = {
      // Both used to end the process.
      {frame("realtime:a", "phx_join", changesJoin({{{"event", 1}}}), "1").dump(),
       "invalid postgres_changes: `event` must be a text"},
      {frame(topic, "broadcast", {{"type", 1}, {"event", "x"}}, "2").dump(), "a broadcast needs type \"broadcast\""},
      // Nesting, whole frame and inside a payload.
      {deepArray, "malformed message: nested deeper than 64 levels"},
      {R"({"topic":"phoenix","event":"heartbeat","ref":"3","payload":{"a":)" + std::string(70, '[') +
           std::string(70, ']') + "}}",
       "malformed message: nested deeper than 64 levels"},
      // Oversize topics and entries.
      {frame("realtime:" + std::string(300, 't'), "phx_join", json::object(), "4").dump(), "TopicTooLong"},
      {frame("realtime:b", "phx_join", changesJoin(manyEntries), "5").dump(),
       "invalid postgres_changes: more than 100 entries"},
      // A join with an expired token.
      {frame("realtime:c", "phx_join", expired, "6").dump(), "InvalidJWTToken: Token has expired"},
      // A wrong-type member in each message kind.
      {R"({"topic":5,"event":"phx_join","payload":{},"ref":"7"})", "malformed message: topic and event must be texts"},
      {R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":{}})",
       "malformed message: ref and join_ref must be texts or null"},
      {frame("realtime:d", "phx_join", changesJoin("all"), "8").dump(), "invalid postgres_changes: expected a list"},
      {frame("realtime:d", "phx_join", changesJoin({7}), "9").dump(),
       "invalid postgres_changes: each entry must be an object"},
      {frame("realtime:d", "phx_join", changesJoin({{{"table", json::array()}}}), "10").dump(),
       "invalid postgres_changes: `table` must be a text"},
      {frame("realtime:d", "phx_join", changesJoin({{{"filter", 3}}}), "11").dump(),
       "invalid postgres_changes: `filter` must be a text"},
      {frame(topic, "broadcast", {{"type", "broadcast"}, {"event", json::object()}}, "12").dump(),
       "a broadcast needs type \"broadcast\""},
      {frame(topic, "presence", {{"type", 2}}, "13").dump(), "presence is not enabled"},
      {frame(topic, "phx_join", {{"config", {{"broadcast", {{"self", 3}}}, {"private", "maybe"}}}}, "14").dump(), ""},
  };
  WsClient ws(server->port(), api->websocketTarget());
  ASSERT_EQ((*ws.join(topic, {{"config", {{"broadcast", {{"ack", true}}}}}}))["payload"]["status"], "ok");
  for (const auto& c : cases) {
    ws.sendText(c.frame);
    const auto reply = ws.nextWhere([](const json& m) { return m.value("event", "") == "phx_reply"; });
    ASSERT_TRUE(reply) << c.frame.substr(0, 120);
    const json& payload = (*reply)["payload"];
    if (c.reason.empty()) {
      // Wrong-type flags fall back to their defaults.
      EXPECT_EQ(payload["status"], "ok") << payload;
      continue;
    }
    EXPECT_EQ(payload["status"], "error") << c.frame.substr(0, 120);
    const std::string reason = payload["response"].value("reason", "");
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason << " for " << c.frame.substr(0, 120);
  }
  EXPECT_FALSE(ws.closed());
  EXPECT_TRUE(server->running());
  expectServing(*server);
}

TEST_F(HostileInput, HttpRequestsGetAnErrorAndTheServerGoesOn) {
  const auto key = api->keyHeaders();
  const std::string deepToken = base64UrlEncode(R"({"alg":"HS256"})") + "." +
                                base64UrlEncode(std::string(5000, '[') + std::string(5000, ']')) + ".c2ln";
  const std::string wrongExp = signJwt({{"role", "authenticated"}, {"exp", "soon"}}, server->jwtSecret());
  auto bearer = [&](const std::string& token) {
    auto headers = key;
    headers["authorization"] = "Bearer " + token;
    return headers;
  };
  struct Case {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;
    std::string body;
    unsigned status;
    std::string inBody;  // the answer's body contains it
  };
  const Case cases[] = {
      // Nested bodies on each JSON entry.
      {"POST", "/rest/v1/rpc/heartbeat", key, deepArray, 400, "PGRST102"},
      {"POST", "/rest/v1/rpc/heartbeat", key, "{\"a\":" + std::string(65, '[') + std::string(65, ']') + "}", 400,
       "PGRST102"},
      {"POST", "/auth/v1/signup", key, deepArray, 400, "bad_json"},
      {"POST", "/auth/v1/otp", key, deepArray, 400, "bad_json"},
      {"PUT", "/auth/v1/user", key, deepArray, 400, "bad_json"},
      {"POST", "/realtime/v1/api/broadcast", key, deepArray, 422, "can't be blank"},
      {"GET", "/rest/v1/devices", bearer(deepToken), "", 401, "PGRST301"},
      // Names that cannot be in the catalog are not looked up.
      {"GET", "/rest/v1/" + std::string(64, 'a'), key, "", 404, "PGRST205"},
      {"GET", "/rest/v1/no%20such;table", key, "", 404, "PGRST205"},
      {"POST", "/rest/v1/rpc/" + std::string(200, 'f'), key, "{}", 404, "PGRST202"},
      // Wrong-type members.
      {"GET", "/rest/v1/devices", bearer(wrongExp), "", 401, "PGRST301"},
      {"POST", "/auth/v1/signup", key, R"({"email":5,"password":"secret123"})", 400, "bad_json"},
      {"POST", "/realtime/v1/api/broadcast", key, R"({"messages":[{"topic":1,"event":"e","payload":{}}]})", 422,
       "can't be blank"},
      {"POST", "/realtime/v1/api/broadcast", key,
       R"({"messages":[{"topic":"t","event":"e","payload":{},"private":"yes"}]})", 422, "is invalid"},
      {"GET", "/rest/v1/devices?limit=99999999999999999999999", key, "", 400, "PGRST100"},
  };
  for (const auto& c : cases) {
    auto headers = c.headers;
    headers["content-type"] = "application/json";
    const HttpAnswer answer = api->http.request(c.method, c.target, headers, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target.substr(0, 80) << ": "
                                       << answer.body.substr(0, 200);
    EXPECT_NE(answer.body.find(c.inBody), std::string::npos) << answer.body.substr(0, 200);
  }
  EXPECT_TRUE(server->running());
  expectServing(*server);
}

// The web pages: only well-formed codes reach a page, the pages are fixed files (the code never
// lands in HTML), and nothing outside the pages' own folder is served.
TEST_F(HostileInput, WebPagesServeOnlyTheirOwnFiles) {
  const std::string code = "kq2mz7rt9w";
  struct Case {
    std::string method;
    std::string target;
    unsigned status;
    std::string contentType;  // the answer's type starts with it
    std::string inBody;       // the answer's body contains it
  };
  const Case cases[] = {
      {"GET", "/s/" + code, 200, "text/html", "/web/viewer.js"},
      {"GET", "/j/" + code, 200, "text/html", "/web/join.js"},
      {"GET", "/web/viewer.js", 200, "text/javascript", "claim_share_link"},
      {"GET", "/web/quelma.css", 200, "text/css", "#video"},
      {"GET", "/web/config.json", 200, "application/json", server->publishableKey()},
      // Codes: wrong alphabet, case, length, a trailing part, markup.
      {"GET", "/s/abcdefghj1", 404, "text/html", "Not found"},
      {"GET", "/s/abcdefghjo", 404, "text/html", "Not found"},
      {"GET", "/s/ABCDEFGHJK", 404, "text/html", "Not found"},
      {"GET", "/s/abcdefghj", 404, "text/html", "Not found"},
      {"GET", "/s/abcdefghjkm", 404, "text/html", "Not found"},
      {"GET", "/s/" + code + "/", 200, "text/html", "quelma://s/" + code},
      {"GET", "/j/" + code + "/", 200, "text/html", "quelma://j/" + code},
      {"GET", "/s/" + code + "//", 404, "text/html", "Not found"},
      {"GET", "/j/" + code + "/viewer.js", 404, "text/html", "Not found"},
      {"GET", "/s/%3Cscript%3Ealert(1)%3C%2Fscript%3E", 404, "text/html", "Not found"},
      {"GET", "/s/", 404, "text/html", "Not found"},
      // Paths out of the folder, encoded separators, pages as files, unknown or odd names.
      {"GET", "/web/../server/README.md", 404, "text/html", "Not found"},
      {"GET", "/web/%2e%2e/server/README.md", 404, "text/html", "Not found"},
      {"GET", "/web/..%2fserver%2fREADME.md", 404, "text/html", "Not found"},
      {"GET", "/web/%2Fetc%2Fpasswd", 404, "text/html", "Not found"},
      {"GET", "/web/viewer.js%00.css", 404, "text/html", "Not found"},
      {"GET", "/web/%5c..%5cREADME.md", 404, "text/html", "Not found"},
      {"GET", "/web/viewer.html", 404, "text/html", "Not found"},
      {"GET", "/web/Viewer.js", 404, "text/html", "Not found"},
      {"GET", "/web/no-such-file.js", 404, "text/html", "Not found"},
      {"GET", "/web/", 404, "text/html", "Not found"},
      {"GET", "/web/sub/viewer.js", 404, "text/html", "Not found"},
      {"POST", "/s/" + code, 405, "text/html", "Method not allowed"},
      {"DELETE", "/web/viewer.js", 405, "text/html", "Method not allowed"},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = api->http.request(c.method, c.target, {}, c.method == "POST" ? "{}" : "");
    const std::string what = c.method + " " + c.target;
    EXPECT_EQ(answer.status, c.status) << what << ": " << answer.body.substr(0, 200);
    EXPECT_EQ(answer.header("content-type").rfind(c.contentType, 0), 0u)
        << what << ": " << answer.header("content-type");
    EXPECT_NE(answer.body.find(c.inBody), std::string::npos) << what << ": " << answer.body.substr(0, 200);
    // The code is echoed only as the page's scheme link.
    const auto count = [&](const std::string& text) {
      std::size_t n = 0;
      for (auto at = answer.body.find(text); at != std::string::npos; at = answer.body.find(text, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count(code), count("quelma://j/" + code) + count("quelma://s/" + code)) << what;
    EXPECT_EQ(answer.body.find("<script>"), std::string::npos) << what;
    const std::string policy = answer.header("content-security-policy");
    EXPECT_EQ(policy.rfind("default-src 'none'; script-src 'self';", 0), 0u) << what << ": " << policy;
    EXPECT_NE(policy.find("connect-src 'self' ws://127.0.0.1 wss://127.0.0.1;"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
    EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << what;
    EXPECT_EQ(answer.header("referrer-policy"), "no-referrer") << what;
    const bool asset = c.status == 200 && c.target.rfind("/web/", 0) == 0 && c.target != "/web/config.json";
    EXPECT_EQ(answer.header("cache-control"), asset ? "public, max-age=300" : "no-cache") << what;
  }
  // A Host header that is no host name stays out of the policy.
  const HttpAnswer odd = api->http.get("/s/" + code, {{"host", "x; script-src *"}});
  EXPECT_EQ(odd.status, 200u);
  EXPECT_EQ(odd.header("content-security-policy").find("script-src *"), std::string::npos);
  EXPECT_NE(odd.header("content-security-policy").find("connect-src 'self';"), std::string::npos);
  expectServing(*server);
}

// The pages' folder is a setting; a link in it that leads elsewhere is not followed.
TEST_F(HostileInput, WebPagesComeFromTheirSettingAndFollowNoLinks) {
  char pattern[] = "/tmp/quelma-web-XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  { std::ofstream(root + "/viewer.html") << "<!doctype html><p>own viewer</p>"; }
  { std::ofstream(root + "/secret.txt") << "not for the web"; }
  ASSERT_EQ(::symlink("/etc/passwd", (root + "/leak.js").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/secret.txt").c_str(), (root + "/inside.css").c_str()), 0);
  {
    TestServer own(*database, {{"web", {{"root", root}}}});
    HttpClient http(own.port());
    const HttpAnswer page = http.get("/s/abcdefghjk");
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("own viewer"), std::string::npos);
    EXPECT_EQ(http.get("/web/leak.js").status, 404u);
    EXPECT_EQ(http.get("/web/inside.css").status, 404u);
    EXPECT_EQ(http.get("/web/secret.txt").status, 404u);
    EXPECT_EQ(http.get("/j/abcdefghjk").status, 404u);  // no join page in that folder
  }
  std::filesystem::remove_all(root);
}

TEST_F(HostileInput, PrivateChannelAuthorityFollowsTheToken) {
  const Device controller = api->linkedDevice("controller");
  const Device host = api->newDevice("host");
  const Device stranger = api->newDevice("stranger");
  const std::string topic = "realtime:session:" + api->openSession(controller, host);
  auto privateJoin = [](const std::string& token) {
    return json{{"config", {{"private", true}, {"broadcast", {{"self", false}}}}}, {"access_token", token}};
  };
  WsClient a(server->port(), api->websocketTarget());
  WsClient b(server->port(), api->websocketTarget());
  ASSERT_EQ((*a.join(topic, privateJoin(controller.accessToken)))["payload"]["status"], "ok");
  ASSERT_EQ((*b.join(topic, privateJoin(host.accessToken)))["payload"]["status"], "ok");
  // The controller's socket takes a stranger's token: nothing more reaches it, and it is closed.
  a.send({{"topic", topic},
          {"event", "access_token"},
          {"ref", "40"},
          {"payload", {{"access_token", stranger.accessToken}}}});
  b.send(frame(topic, "broadcast", {{"type", "broadcast"}, {"event", "signal"}, {"payload", {{"n", 1}}}}, "41"));
  const auto ended = a.nextWhere(
      [](const json& m) { return m.value("event", "") == "system" || m.value("event", "") == "broadcast"; });
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["event"], "system") << *ended;
  EXPECT_EQ((*ended)["payload"]["message"].get<std::string>().rfind("You no longer have permission", 0), 0u);
  EXPECT_TRUE(a.nextWhere([](const json& m) { return m.value("event", "") == "phx_close"; }));

  // A socket opened with a user token that has since run out grants no further joins.
  const std::string shortToken = signJwt(
      {{"role", "authenticated"}, {"sub", controller.userId}, {"exp", std::time(nullptr) + 2}}, server->jwtSecret());
  WsClient c(server->port(), api->websocketTarget(shortToken));
  ASSERT_EQ((*c.join("realtime:open-1", json::object()))["payload"]["status"], "ok");
  std::this_thread::sleep_for(3s);
  const auto refused = c.join("realtime:open-2", json::object());
  ASSERT_TRUE(refused);
  EXPECT_EQ(
      (*refused)["payload"]["response"]["reason"].get<std::string>().rfind("InvalidJWTToken: Token has expired", 0), 0u)
      << *refused;
}

// The prepared-statement cache must never run a statement without the one before it (the role
// and claims prelude): filling it and then resolving a cached prelude with a new statement
// used to evict the prelude's name and give it to the new statement.
TEST_F(HostileInput, PreparedStatementCacheKeepsThePrelude) {
  PgConnection connection(database->serverUrl());
  const PgStatement prelude{"select set_config('quelma.test_marker', $1, true)", {"set"}, true};
  connection.transaction({prelude});
  for (std::size_t i = 1; i < maxPreparedStatements; ++i) {
    connection.transaction({{"select $1::text as filler" + std::to_string(i), {"x"}, true}});
  }
  const PgStatement probe{
      "select coalesce(current_setting('quelma.test_marker', true), 'unset') || $1::text", {"!"}, true};
  for (int round = 0; round < 3; ++round) {
    const auto results = connection.transaction({prelude, probe});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].value(0, 0), "set!") << "round " << round;
    for (std::size_t i = 0; i < maxPreparedStatements; ++i) {
      connection.transaction(
          {{"select $1::text as again" + std::to_string(round) + "_" + std::to_string(i), {"x"}, true}});
    }
  }
}

TEST(HostileCaps, ConnectionsPerAddressAndInAll) {
  TestDatabase database;
  TestServer capped(database, {{"limits", {{"maxConnections", 24}, {"maxConnectionsPerAddress", 12}}}});
  std::vector<std::unique_ptr<RawConnection>> abusive;
  for (int i = 0; i < 12; ++i) {
    abusive.push_back(std::make_unique<RawConnection>(capped.port(), "127.0.0.2"));
    ASSERT_TRUE(abusive.back()->connected());
  }
  // One more from the same address is closed at once; another address is served.
  RawConnection extra(capped.port(), "127.0.0.2");
  EXPECT_TRUE(extra.closedByServer());
  EXPECT_FALSE(abusive.front()->closedByServer());
  HttpClient http(capped.port());
  EXPECT_EQ(http.get("/health").status, 200u);

  // At the total, accepting pauses: a request waits until a connection closes, then is served.
  for (int i = 0; i < 12; ++i) abusive.push_back(std::make_unique<RawConnection>(capped.port(), "127.0.0.3"));
  std::this_thread::sleep_for(300ms);
  std::atomic<bool> answered{false};
  std::thread waiting([&] { answered = http.get("/health").status == 200u; });
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(answered);
  abusive.resize(6);
  waiting.join();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(capped.running());
}

// Four addresses each opening far more idle connections than their share: with the default caps
// they hold a small part of the slots, so a fifth address is still served at once; and an idle
// connection does not keep its slot for long.
TEST(HostileCaps, FewAddressesCannotTakeEverySlot) {
  TestDatabase database;
  TestServer server(database);
  constexpr int perAbuser = 1100;  // more than the total divided by four
  std::vector<std::unique_ptr<RawConnection>> abusive;
  abusive.reserve(4 * perAbuser);
  for (int a = 0; a < 4; ++a) {
    const std::string from = "127.0.0." + std::to_string(11 + a);
    for (int i = 0; i < perAbuser; ++i) abusive.push_back(std::make_unique<RawConnection>(server.port(), from));
  }
  RawConnection fifth(server.port(), "127.0.0.15");
  ASSERT_TRUE(fifth.connected());
  const std::string answer = fifth.exchange("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1s);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
  abusive.clear();

  TestServer quick(database, {{"limits", {{"firstByteSeconds", 1}}}});
  RawConnection silent(quick.port(), "127.0.0.16");
  ASSERT_TRUE(silent.connected());
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(silent.closedByServer());
  RawConnection speaking(quick.port(), "127.0.0.16");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(
      speaking.exchange("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1s).rfind("HTTP/1.1 200", 0),
      0u);
}

TEST(HostileCaps, AcceptPausesWhenDescriptorsRunOut) {
#if defined(__SANITIZE_ADDRESS__)
  // Under the sanitizers the server cannot live through a descriptor shortage: UBSan's vptr check
  // proves a vtable readable through a pipe, cannot make one, and stops the process on a false
  // finding. The release build (bench/server's configuration with tests) runs this test.
  GTEST_SKIP() << "descriptor exhaustion is tested in builds without sanitizers";
#endif
  TestDatabase database;
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  low.rlim_cur = 96;
  setrlimit(RLIMIT_NOFILE, &low);
  auto capped = std::make_unique<TestServer>(database);
  setrlimit(RLIMIT_NOFILE, &saved);
  std::vector<std::unique_ptr<RawConnection>> abusive;
  for (int i = 0; i < 120; ++i) abusive.push_back(std::make_unique<RawConnection>(capped->port(), "127.0.0.4"));
  std::this_thread::sleep_for(2s);
  abusive.clear();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(capped->running()) << capped->log();
  HttpClient http(capped->port());
  EXPECT_EQ(http.get("/health").status, 200u);
  // Paused, not spinning: the shortage is reported once, not once per failed accept.
  const std::string log = capped->log();
  std::size_t reports = 0;
  for (auto at = log.find("out of file descriptors"); at != std::string::npos;
       at = log.find("out of file descriptors", at + 1))
    ++reports;
  EXPECT_GE(reports, 1u) << log.substr(0, 2000);
  EXPECT_LE(reports, 5u);
}

TEST(HostileCaps, RealtimeJoinsMessagesAndChannelsPerSocket) {
  TestDatabase database;
  TestServer capped(database, {{"limits", {{"joinsPerSecond", 5}, {"messagesPerSecond", 40}}},
                               {"realtime", {{"maxChannelsPerSocket", 3}}}});
  Api capApi(capped);
  WsClient polite(capped.port(), capApi.websocketTarget());
  ASSERT_EQ((*polite.join("realtime:polite", json::object()))["payload"]["status"], "ok");
  auto heartbeatOk = [&](WsClient& ws) {
    const std::string ref = ws.nextRef();
    ws.send({{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", ref}});
    const auto reply = ws.replyTo(ref);
    return reply && (*reply)["payload"]["status"] == "ok";
  };

  // Channels per socket.
  WsClient many(capped.port(), capApi.websocketTarget());
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ((*many.join("realtime:c" + std::to_string(i), json::object()))["payload"]["status"], "ok");
  EXPECT_EQ((*many.join("realtime:c3", json::object()))["payload"]["response"]["reason"],
            "ChannelRateLimitReached: Too many channels");

  // Joins per second: the sixth join within a second is refused.
  WsClient joiner(capped.port(), capApi.websocketTarget());
  for (int i = 0; i < 6; ++i) {
    joiner.send({{"topic", "realtime:same"},
                 {"event", "phx_join"},
                 {"payload", json::object()},
                 {"ref", "j" + std::to_string(i)}});
  }
  const auto sixth = joiner.replyTo("j5");
  ASSERT_TRUE(sixth);
  EXPECT_EQ((*sixth)["payload"]["response"]["reason"], "ClientJoinRateLimitReached: Too many joins per second");

  // Messages per second: a flood closes the flooding socket only.
  WsClient flood(capped.port(), capApi.websocketTarget());
  for (int i = 0; i < 100; ++i) {
    flood.send({{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", std::to_string(i)}});
  }
  EXPECT_TRUE(flood.closed(3s));
  EXPECT_TRUE(heartbeatOk(polite));
  EXPECT_TRUE(heartbeatOk(joiner));
  EXPECT_TRUE(capped.running());
}

// Row-change checks that fall behind are not queued without end: past the queue's length, the
// subscribers that would miss a change have their channels closed (they join again), and the
// server goes on serving everyone else.
TEST(HostileCaps, RowChangeBacklogClosesChannelsInsteadOfGrowing) {
  TestDatabase database;
  TestServer capped(database, {{"limits", {{"changeQueueLength", 1}}}});
  Api capApi(capped);
  const Device requester = capApi.linkedDevice("requester");
  const Device target = capApi.newDevice("target");
  const json entry = {{"event", "INSERT"}, {"schema", "public"}, {"table", "connection_requests"}};
  // Eight callers, each on its own channel: one insert means eight checks at once.
  std::vector<std::unique_ptr<WsClient>> watchers;
  for (int i = 0; i < 8; ++i) {
    const Device device = capApi.newDevice("watcher " + std::to_string(i));
    watchers.push_back(std::make_unique<WsClient>(capped.port(), capApi.websocketTarget()));
    const json payload = {{"config", {{"private", true}, {"postgres_changes", {entry}}}},
                          {"access_token", device.accessToken}};
    ASSERT_EQ((*watchers.back()->join("realtime:db-incoming:" + device.deviceId, payload))["payload"]["status"], "ok");
    ASSERT_TRUE(watchers.back()->nextWhere([](const json& m) { return m.value("event", "") == "system"; }));
  }
  ASSERT_EQ(capApi.rpc(requester.accessToken, "request_connection", {{"p_computer_id", target.computerId}}).status,
            200u);
  int closed = 0;
  for (auto& watcher : watchers) {
    const auto system = watcher->nextWhere([](const json& m) { return m.value("event", "") == "system"; }, 2s);
    if (!system) continue;
    EXPECT_EQ((*system)["payload"]["message"], "Too many row changes are waiting; join the channel again");
    EXPECT_TRUE(watcher->nextWhere([](const json& m) { return m.value("event", "") == "phx_close"; }));
    ++closed;
  }
  // Two workers, each with one check running and one waiting: at least four are refused.
  EXPECT_GE(closed, 4);
  EXPECT_TRUE(capped.running());
  HttpClient http(capped.port());
  EXPECT_EQ(http.get("/health").status, 200u);
}

// Broadcasts that the database cannot relay as fast as they come are not queued without end:
// past the relay queue's length they reach only this server's members, who still get them all.
TEST(HostileCaps, RelayBacklogDropsOnlyTheRelay) {
  TestDatabase database;
  TestServer capped(database, {{"limits", {{"relayQueueLength", 1}, {"messagesPerSecond", 100000}}}});
  Api capApi(capped);
  WsClient sender(capped.port(), capApi.websocketTarget());
  WsClient receiver(capped.port(), capApi.websocketTarget());
  ASSERT_EQ((*sender.join("realtime:busy", json::object()))["payload"]["status"], "ok");
  ASSERT_EQ((*receiver.join("realtime:busy", json::object()))["payload"]["status"], "ok");
  constexpr int count = 1000;
  for (int i = 0; i < count; ++i) {
    sender.send({{"topic", "realtime:busy"},
                 {"event", "broadcast"},
                 {"ref", std::to_string(i)},
                 {"payload", {{"type", "broadcast"}, {"event", "tick"}, {"payload", {{"n", i}}}}}});
  }
  int received = 0;
  while (receiver.nextWhere([](const json& m) { return m.value("event", "") == "broadcast"; }, 2s)) ++received;
  EXPECT_EQ(received, count);
  // Whether the queue filled depends on how fast this machine's database answers against how fast
  // the socket is read (on a busy machine it may never fill); the bound itself is tested on the
  // work queue (db/pool_test.cpp). What must hold either way: every member here got every message.
  EXPECT_TRUE(capped.running());
}

}  // namespace
}  // namespace quelma::server::testing
