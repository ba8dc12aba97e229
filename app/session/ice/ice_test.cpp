#include <gtest/gtest.h>

#include "app/backend/supabase/errors.h"
#include "app/base/completer.h"
#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/base/testing/fake_clock.h"
#include "app/session/ice/ice_servers.h"
#include "app/session/ice/network_settings.h"
#include "app/session/ice/turn_repository.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

// Answers each request with the response or failure the test set; records what was sent.
class ScriptedTransport : public supabase::Transport {
public:
  std::vector<supabase::HttpRequest> requests;
  supabase::HttpResponse response{200, {}, "{}"};
  std::exception_ptr failure;

  QCoro::Task<supabase::HttpResponse> send(supabase::HttpRequest request) override {
    requests.push_back(request);
    if (failure) std::rethrow_exception(failure);
    co_return response;
  }
  std::unique_ptr<supabase::WebSocketConnection> openWebSocket(const std::string&,
                                                               supabase::WebSocketCallbacks) override {
    return nullptr;
  }
};

// Starts the task and returns its result when it finished at once. A task that finishes later
// writes into shared storage, never into this frame.
template <typename T>
std::optional<T> runNow(QCoro::Task<T> task, std::exception_ptr* failure = nullptr) {
  auto result = std::make_shared<std::optional<T>>();
  auto error = std::make_shared<std::exception_ptr>();
  spawn(
      [](QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result) -> QCoro::Task<void> {
        *result = co_await std::move(task);
      }(std::move(task), result),
      [error](std::exception_ptr caught) { *error = caught; });
  if (failure) *failure = *error;
  return *result;
}

std::string fetchFailure(ScriptedTransport& transport, std::optional<std::string> token = "token") {
  auto shared = std::shared_ptr<ScriptedTransport>(&transport, [](ScriptedTransport*) {});
  HttpTurnRepository repository(shared, "http://127.0.0.1:54321/functions/v1/turn-credentials", "key",
                                [token] { return token; });
  std::exception_ptr failure;
  auto result = runNow(repository.fetchIceServers(), &failure);
  if (result) return "ok";
  try {
    std::rethrow_exception(failure);
  } catch (const TurnUnavailableException& error) {
    return error.code();
  } catch (...) {
    return "other";
  }
}

const char* goodBody =
    R"({"iceServers":[{"urls":"stun:127.0.0.1:3478"},{"urls":["turn:127.0.0.1:3478?transport=udp"],"username":"u","credential":"c"}],"ttl":3600})";

TEST(HttpTurnRepository, SendsTheCredentialRequestAndReadsTheAnswer) {
  ScriptedTransport transport;
  transport.response = {200, {}, goodBody};
  auto shared = std::shared_ptr<ScriptedTransport>(&transport, [](ScriptedTransport*) {});
  HttpTurnRepository repository(shared, "http://127.0.0.1:54321/functions/v1/turn-credentials", "publishable",
                                [] { return std::optional<std::string>("jwt"); });
  auto credentials = runNow(repository.fetchIceServers());
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->ttl, 3600s);
  ASSERT_EQ(credentials->servers.size(), 2u);
  EXPECT_EQ(credentials->servers[1].credential, "c");
  ASSERT_EQ(transport.requests.size(), 1u);
  const auto& request = transport.requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:54321/functions/v1/turn-credentials");
  EXPECT_EQ(request.header("Authorization"), "Bearer jwt");
  EXPECT_EQ(request.header("apikey"), "publishable");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(request.timeout, 5s);
}

TEST(HttpTurnRepository, FailureCodes) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {401, R"({"error":"invalid_jwt"})", "http 401 invalid_jwt"},
      {500, "oops", "http 500"},
      {403, R"({"error":42})", "http 403"},
      {200, R"({"iceServers":[{"urls":"stun:a:3478"}]})", "malformed_body"},
      {200, R"({"iceServers":[{"urls":"turn:a:3478","username":"u"}]})", "malformed_body"},
      {200, R"({"iceServers":[{"urls":[],"username":"u","credential":"c"}]})", "malformed_body"},
      {200, R"({"iceServers":[{"urls":["turn:a",""],"username":"u","credential":"c"}]})", "malformed_body"},
      {200, R"({"servers":[]})", "malformed_body"},
      {200, "not json", "malformed_body"},
      {200, R"({"iceServers":[{"urls":"turns:a:5349","username":"u","credential":"c"}]})", "ok"},
  };
  for (const auto& c : cases) {
    ScriptedTransport transport;
    transport.response = {c.status, {}, c.body};
    EXPECT_EQ(fetchFailure(transport), c.expected) << c.status << " " << c.body;
  }
  ScriptedTransport timedOut;
  timedOut.failure = std::make_exception_ptr(supabase::RequestTimeoutError("slow"));
  EXPECT_EQ(fetchFailure(timedOut), "timeout");
  ScriptedTransport refused;
  refused.failure = std::make_exception_ptr(supabase::TransportError("refused"));
  EXPECT_EQ(fetchFailure(refused), "network");
}

TEST(HttpTurnRepository, SignedOutMakesNoRequest) {
  for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScriptedTransport transport;
    EXPECT_EQ(fetchFailure(transport, token), "not_signed_in");
    EXPECT_TRUE(transport.requests.empty());
  }
}

TEST(TurnCredentials, TtlOfZeroOrNotAnIntegerCountsAs1800Seconds) {
  const std::string servers = R"("iceServers":[{"urls":"turn:a","username":"u","credential":"c"}])";
  for (const std::string ttl : {"0", "-5", "12.5", "\"3600\"", "null"}) {
    EXPECT_EQ(parseTurnCredentials("{" + servers + ",\"ttl\":" + ttl + "}").ttl, 1800s) << ttl;
  }
  EXPECT_EQ(parseTurnCredentials("{" + servers + "}").ttl, 1800s);
  EXPECT_EQ(parseTurnCredentials("{" + servers + ",\"ttl\":86400}").ttl, 86400s);
}

TEST(IceServer, DescriptionNeverShowsTheCredential) {
  const auto text = describeServer(IceServer{{"turn:a"}, "user", "secret"});
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find("<redacted>"), std::string::npos);
  EXPECT_NE(describeServer(IceServer{{"stun:a"}, std::nullopt, std::nullopt}).find("credential=none"),
            std::string::npos);
}

// A repository whose answers the test releases one by one.
class HeldTurnRepository : public TurnRepository {
public:
  std::vector<Completer<TurnCredentials>> pending;
  QCoro::Task<TurnCredentials> fetchIceServers() override {
    Completer<TurnCredentials> answer;
    pending.push_back(answer);
    co_return co_await answer;
  }
  void succeed(std::chrono::seconds ttl, std::string credential = "c") {
    auto answer = pending.front();
    pending.erase(pending.begin());
    answer.complete(TurnCredentials{{IceServer{{"turn:127.0.0.1:3478"}, "u", credential}}, ttl});
  }
  void fail(std::string code) { failWith(std::make_exception_ptr(TurnUnavailableException(code))); }
  void failWith(std::exception_ptr error) {
    auto answer = pending.front();
    pending.erase(pending.begin());
    answer.fail(error);
  }
};

class IceServersTest : public ::testing::Test {
protected:
  FakeClock clock;
  std::shared_ptr<HeldTurnRepository> repository = std::make_shared<HeldTurnRepository>();
  bool relayOnly = false;
  std::vector<bool> reports;
  std::vector<std::string> logs;
  LogSink previousSink = setAppLogSink([this](std::string_view line) { logs.emplace_back(line); });
  std::shared_ptr<IceServers> ice = IceServers::create(repository, clock,
                                                       {[this] { return relayOnly; },
                                                        [this](bool available) { reports.push_back(available); },
                                                        {"stun:a:3478", "stun:b:19302"}});

  ~IceServersTest() override {
    // Let fetches a test left waiting finish, so no suspended task outlives the test.
    while (!repository->pending.empty()) repository->fail("test over");
    setAppLogSink(previousSink);
  }
  bool logged(std::string_view part) const {
    for (const auto& line : logs) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(IceServersTest, ConcurrentResolvesShareOneFetch) {
  std::optional<IceConfig> first, second;
  spawn([](std::shared_ptr<IceServers> ice, std::optional<IceConfig>* out) -> QCoro::Task<void> {
    *out = co_await ice->resolve();
  }(ice, &first));
  spawn([](std::shared_ptr<IceServers> ice, std::optional<IceConfig>* out) -> QCoro::Task<void> {
    *out = co_await ice->resolve();
  }(ice, &second));
  ASSERT_EQ(repository->pending.size(), 1u);
  repository->succeed(3600s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(first->hasRelay());
  EXPECT_EQ(reports, std::vector<bool>{true});
  EXPECT_TRUE(logged("TURN credentials minted"));
  EXPECT_FALSE(logged("\"c\""));
}

TEST_F(IceServersTest, HeldListIsReusedUntil1800SecondsBeforeExpiry) {
  runNow(ice->resolve());
  repository->succeed(3600s);
  auto reused = runNow(ice->resolve());
  EXPECT_TRUE(reused);  // no fetch needed
  EXPECT_TRUE(repository->pending.empty());
  clock.advance(1800s);
  auto refreshing = runNow(ice->resolve());
  EXPECT_FALSE(refreshing);
  EXPECT_EQ(repository->pending.size(), 1u);
}

TEST_F(IceServersTest, ShortLifetimeIsNeverFresh) {
  runNow(ice->resolve());
  repository->succeed(1800s);
  runNow(ice->resolve());
  EXPECT_EQ(repository->pending.size(), 1u);
}

TEST_F(IceServersTest, FailureReusesAValidHeldListElseFallsBackToStun) {
  runNow(ice->resolve());
  repository->succeed(600s);
  std::optional<IceConfig> config;
  config = runNow(ice->resolve());
  repository->fail("malformed_body");
  spawn([](std::shared_ptr<IceServers> ice, std::optional<IceConfig>* out) -> QCoro::Task<void> {
    *out = co_await ice->resolve();
  }(ice, &config));
  repository->fail("network");
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->hasRelay());
  EXPECT_TRUE(logged("reusing the held one"));

  clock.advance(601s);  // the held list has expired
  spawn([](std::shared_ptr<IceServers> ice, std::optional<IceConfig>* out) -> QCoro::Task<void> {
    *out = co_await ice->resolve();
  }(ice, &config));
  repository->fail("http 500");
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->hasRelay());
  ASSERT_EQ(config->servers().size(), 2u);
  EXPECT_EQ(config->servers()[0].urls[0], "stun:a:3478");
  EXPECT_EQ(reports.back(), false);
  EXPECT_TRUE(logged("falling back to STUN only"));
}

TEST_F(IceServersTest, WithoutConfiguredStunServersTheFallbackIsEmpty) {
  auto plain = IceServers::create(repository, clock, IceServers::Options{});
  std::optional<IceConfig> config;
  spawn([](std::shared_ptr<IceServers> ice, std::optional<IceConfig>* out) -> QCoro::Task<void> {
    *out = co_await ice->resolve();
  }(plain, &config));
  repository->fail("network");
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->servers().empty());  // no public host this build was not told to use
}

TEST_F(IceServersTest, AFetchThatThrowsAnythingStillAnswersAndFreesTheSlot) {
  std::optional<IceConfig> config;
  spawn([](std::shared_ptr<IceServers> ice, std::optional<IceConfig>* out) -> QCoro::Task<void> {
    *out = co_await ice->resolve();
  }(ice, &config));
  repository->failWith(std::make_exception_ptr(42));  // not a std::exception
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->hasRelay());
  EXPECT_TRUE(logged("falling back to STUN only"));

  runNow(ice->resolve());  // a new fetch starts: the failed one left nothing in flight
  EXPECT_EQ(repository->pending.size(), 1u);
}

TEST_F(IceServersTest, TimeoutAfterFiveSecondsFallsBackAndRelayOnlyIsCarried) {
  relayOnly = true;
  std::optional<IceConfig> config;
  spawn([](std::shared_ptr<IceServers> ice, std::optional<IceConfig>* out) -> QCoro::Task<void> {
    *out = co_await ice->resolve();
  }(ice, &config));
  clock.advance(4s);
  EXPECT_FALSE(config);
  clock.advance(1s);
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->relayOnly());
  EXPECT_FALSE(config->hasRelay());
  EXPECT_TRUE(logged("NO TURN CREDENTIALS (timeout) — relay-only was asked for"));
  // The late answer is dropped and does not disturb the next fetch.
  repository->succeed(3600s);
}

class FakePresence : public ChangeNotifier {
public:
  bool registered = false;
  void change() { notifyListeners(); }
};

TEST_F(IceServersTest, WarmsOnceWhenThePresenceHoldsADevice) {
  FakePresence presence;
  ice->warmWhen(presence, [&] { return presence.registered; });
  EXPECT_TRUE(repository->pending.empty());
  presence.registered = true;
  presence.change();
  presence.change();
  EXPECT_EQ(repository->pending.size(), 1u);
  EXPECT_EQ(presence.listenerCount(), 0u);
  repository->succeed(3600s);
}

TEST(NetworkSettings, LoadsTheStoredFlagUnlessForced) {
  struct Case {
    std::optional<bool> stored;
    bool forced;
    bool throws;
    bool expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, false, false}, {true, false, false, true},         {false, true, false, true},
      {false, false, false, false},        {std::nullopt, false, true, false}, {std::nullopt, true, true, true},
  };
  for (const auto& c : cases) {
    NetworkSettings settings(
        [c]() -> std::optional<bool> {
          if (c.throws) throw std::runtime_error("unreadable");
          return c.stored;
        },
        [](bool) {}, c.forced);
    EXPECT_EQ(settings.relayOnly(), c.expected);
    EXPECT_EQ(settings.available(), std::nullopt);
  }
}

TEST(NetworkSettings, SetStoresEveryTimeAndNotifiesOnChange) {
  std::vector<bool> stored;
  NetworkSettings settings([] { return std::optional<bool>(); },
                           [&](bool value) {
                             stored.push_back(value);
                             if (stored.size() == 3) throw std::runtime_error("disk full");
                           },
                           false);
  int changes = 0;
  auto subscription = settings.addListener([&] { ++changes; });
  settings.setRelayOnly(true);
  settings.setRelayOnly(true);
  settings.setRelayOnly(false);
  EXPECT_EQ(stored, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(changes, 2);
  settings.reportRelay(false);
  settings.reportRelay(false);
  settings.reportRelay(true);
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(settings.available(), true);
}

}  // namespace
}  // namespace quelma
