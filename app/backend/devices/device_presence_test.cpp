#include "app/backend/devices/device_presence.h"

#include "app/backend/supabase/testing/client_fixture.h"
#include "app/backend/timestamp.h"
#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using supabase::HttpRequest;
using supabase::HttpResponse;
using supabase::testing::FakeTransport;
using supabase::testing::probe;

nlohmann::json deviceRow(const std::string& id, const std::string& computerId, const std::string& name) {
  return {{"id", id},
          {"user_id", "user-1"},
          {"computer_id", computerId},
          {"name", name},
          {"platform", nullptr},
          {"build", nullptr},
          {"account_id", nullptr},
          {"linked_at", nullptr},
          {"created_at", "2026-03-01T12:00:00+00:00"},
          {"last_seen_at", "2026-03-01T12:00:05.118+00:00"}};
}

class DevicePresenceTest : public supabase::testing::ClientFixture {
protected:
  void SetUp() override {
    transport->respond("POST", "/auth/v1/signup", 200, sessionAnswer("token-1", "refresh-1", 3600));
    transport->route("POST", "/rest/v1/rpc/register_device", [this](HttpRequest request) -> QCoro::Task<HttpResponse> {
      const auto name = nlohmann::json::parse(request.body).at("p_name").get<std::string>();
      registeredNames.push_back(name);
      co_return FakeTransport::json(200, deviceRow("dev-" + std::to_string(registeredNames.size()),
                                                   std::to_string(123456788 + registeredNames.size()), name));
    });
    transport->respond("POST", "/rest/v1/rpc/heartbeat", 200, "2026-03-01T12:00:25.5+00:00");
  }

  std::shared_ptr<DevicePresence> makePresence(ComputerNameSource name = {}) {
    if (!name) {
      name = []() -> QCoro::Task<std::string> { co_return "Kitchen PC"; };
    }
    client = makeClient(options());
    auto presence = DevicePresence::create(std::make_shared<SupabaseDeviceRepository>(client), std::move(name),
                                           "Windows PC", clock);
    listening = presence->addListener([this] { ++notifications; });
    return presence;
  }

  std::size_t requests(const std::string& path) { return transport->requestsTo(path).size(); }

  std::shared_ptr<supabase::SupabaseClient> client;
  std::vector<std::string> registeredNames;
  Subscription listening;
  int notifications = 0;
};

TEST_F(DevicePresenceTest, RegistersThenKeepsTheDeviceAliveEveryTwentySeconds) {
  auto presence = makePresence();
  EXPECT_EQ(presence->status(), PresenceStatus::connecting);
  auto start = probe(presence->start());
  clock.runDue();
  ASSERT_TRUE(start.done());
  EXPECT_EQ(presence->status(), PresenceStatus::online);
  ASSERT_TRUE(presence->device());
  EXPECT_EQ(presence->device()->computerId, "123456789");
  EXPECT_EQ(presence->device()->formattedComputerId(), "123 456 789");
  EXPECT_EQ(registeredNames, std::vector<std::string>{"Kitchen PC"});
  EXPECT_EQ(requests("/rest/v1/rpc/heartbeat"), 0u);

  EXPECT_EQ(presence->device()->lastSeenAt, *parseTimestamp("2026-03-01T12:00:05.118+00:00"));
  clock.advance(20s);
  EXPECT_EQ(requests("/rest/v1/rpc/heartbeat"), 1u);
  // "Last seen" follows the heartbeats, not the registration.
  EXPECT_EQ(presence->device()->lastSeenAt, *parseTimestamp("2026-03-01T12:00:25.5+00:00"));
  clock.advance(40s);
  EXPECT_EQ(requests("/rest/v1/rpc/heartbeat"), 3u);
  EXPECT_EQ(requests("/auth/v1/signup"), 1u);
  // Listeners hear every cycle, changed or not.
  EXPECT_EQ(notifications, 4);
}

TEST_F(DevicePresenceTest, AnUnreachableBackendLeavesItOfflineAndEveryTickTriesAgain) {
  transport->refuse("POST", "/auth/v1/signup");
  auto presence = makePresence();
  probe(presence->start());
  clock.runDue();
  EXPECT_EQ(presence->status(), PresenceStatus::offline);
  EXPECT_EQ(presence->failure(), BackendFailure::network);
  EXPECT_FALSE(presence->device());
  EXPECT_EQ(presence->label(),
            (PresenceLabel{"Offline", PresenceTone::offline, "No connection to the Quelma server."}));

  clock.advance(40s);
  EXPECT_EQ(requests("/auth/v1/signup"), 3u);

  transport->respond("POST", "/auth/v1/signup", 200, sessionAnswer("token-1", "refresh-1", 3600));
  clock.advance(20s);
  EXPECT_EQ(presence->status(), PresenceStatus::online);
  EXPECT_FALSE(presence->failure());
}

TEST_F(DevicePresenceTest, AForgottenDeviceIsRegisteredAgain) {
  auto presence = makePresence();
  probe(presence->start());
  clock.runDue();
  transport->respond("POST", "/rest/v1/rpc/heartbeat", 400, {{"code", "P0001"}, {"message", "not_found"}});
  clock.advance(20s);
  EXPECT_EQ(presence->status(), PresenceStatus::offline);
  EXPECT_EQ(presence->failure(), BackendFailure::notFound);
  EXPECT_FALSE(presence->device());

  clock.advance(20s);
  EXPECT_EQ(presence->status(), PresenceStatus::online);
  ASSERT_TRUE(presence->device());
  EXPECT_EQ(presence->device()->id, "dev-2");
  EXPECT_EQ(presence->device()->computerId, "123456790");
  EXPECT_EQ(registeredNames.size(), 2u);
}

TEST_F(DevicePresenceTest, TheComputersNameIsTrimmedAndFallsBackToTheDefaultLabel) {
  struct Case {
    const char* name;
    ComputerNameSource source;
    std::string registered;
    bool logged;
  };
  const std::vector<Case> cases{
      {"trimmed", []() -> QCoro::Task<std::string> { co_return "  Kitchen PC \n"; }, "Kitchen PC", false},
      {"blank", []() -> QCoro::Task<std::string> { co_return "   "; }, "Windows PC", false},
      {"invisible", []() -> QCoro::Task<std::string> { co_return "\u200b\u200f\u2060"; }, "Windows PC", false},
      {"inner controls", []() -> QCoro::Task<std::string> { co_return "Kitchen\u200b\tPC"; }, "Kitchen PC", false},
      {"unreadable",
       []() -> QCoro::Task<std::string> {
         throw std::runtime_error("no plug-in");
         co_return "";
       },
       "Windows PC", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    const auto previous = setAppLogSink([&](std::string_view line) { lines.emplace_back(line); });
    registeredNames.clear();
    auto presence = makePresence(c.source);
    probe(presence->start());
    clock.runDue();
    setAppLogSink(previous);
    EXPECT_EQ(registeredNames, std::vector<std::string>{c.registered});
    const bool logged = std::find(lines.begin(), lines.end(),
                                  "computer name unavailable (no plug-in); using \"Windows PC\"") != lines.end();
    EXPECT_EQ(logged, c.logged);
  }
}

TEST_F(DevicePresenceTest, ARegistrationThatOutlivesTheTimeOutIsAwaitedByTheNextCycle) {
  transport->route("POST", "/rest/v1/rpc/register_device", [this](HttpRequest request) -> QCoro::Task<HttpResponse> {
    registeredNames.push_back(nlohmann::json::parse(request.body).at("p_name").get<std::string>());
    co_await sleepFor(clock, 25s);
    co_return FakeTransport::json(200, deviceRow("dev-1", "123456789", "Kitchen PC"));
  });
  auto presence = makePresence();
  auto start = probe(presence->start());
  clock.advance(10s);
  EXPECT_TRUE(start.done());
  EXPECT_EQ(presence->status(), PresenceStatus::offline);
  EXPECT_EQ(presence->failure(), BackendFailure::network);

  clock.advance(10s);  // the tick at 20 s waits on the same attempt
  EXPECT_EQ(presence->status(), PresenceStatus::offline);
  clock.advance(5s);
  EXPECT_EQ(presence->status(), PresenceStatus::online);
  EXPECT_EQ(presence->device()->id, "dev-1");
  EXPECT_EQ(registeredNames.size(), 1u);
}

TEST_F(DevicePresenceTest, ARegistrationAnsweredBetweenCyclesCountsAndIsNotSentAgain) {
  transport->route("POST", "/rest/v1/rpc/register_device", [this](HttpRequest request) -> QCoro::Task<HttpResponse> {
    registeredNames.push_back(nlohmann::json::parse(request.body).at("p_name").get<std::string>());
    co_await sleepFor(clock, 15s);
    co_return FakeTransport::json(200, deviceRow("dev-1", "123456789", "Kitchen PC"));
  });
  auto presence = makePresence();
  probe(presence->start());
  clock.advance(10s);
  EXPECT_EQ(presence->status(), PresenceStatus::offline);
  clock.advance(5s);  // answered after the first cycle stopped waiting, before the next tick
  EXPECT_EQ(presence->status(), PresenceStatus::online);
  ASSERT_TRUE(presence->device());
  EXPECT_EQ(presence->device()->id, "dev-1");

  clock.advance(25s);
  EXPECT_EQ(registeredNames.size(), 1u);
  EXPECT_EQ(requests("/rest/v1/rpc/heartbeat"), 2u);
  EXPECT_EQ(presence->status(), PresenceStatus::online);
}

TEST_F(DevicePresenceTest, CyclesNeverOverlap) {
  auto presence = makePresence();
  probe(presence->start());
  clock.runDue();
  transport->route("POST", "/rest/v1/rpc/heartbeat", [this](HttpRequest) -> QCoro::Task<HttpResponse> {
    co_await sleepFor(clock, 5s);
    co_return FakeTransport::json(200, "2026-03-01T12:00:25Z");
  });
  auto first = probe(presence->cycle());
  auto second = probe(presence->cycle());
  EXPECT_FALSE(first.done());
  EXPECT_TRUE(second.done());
  clock.advance(5s);
  EXPECT_TRUE(first.done());
  EXPECT_EQ(requests("/rest/v1/rpc/heartbeat"), 1u);
}

TEST_F(DevicePresenceTest, EndingSignsOffAfterTheHeartbeatInFlightAndStopsTheCycles) {
  auto presence = makePresence();
  probe(presence->start());
  clock.runDue();
  transport->respond("POST", "/rest/v1/rpc/end_presence", 200, nullptr);
  transport->route("POST", "/rest/v1/rpc/heartbeat", [this](HttpRequest) -> QCoro::Task<HttpResponse> {
    co_await sleepFor(clock, 300ms);
    co_return FakeTransport::json(200, "2026-03-01T12:00:25Z");
  });
  clock.advance(20s);  // a heartbeat is on its way
  auto ending = probe(presence->end());
  clock.runDue();
  EXPECT_EQ(requests("/rest/v1/rpc/end_presence"), 0u) << "signed off before the heartbeat landed";
  clock.advance(400ms);
  EXPECT_TRUE(ending.done());
  EXPECT_EQ(requests("/rest/v1/rpc/end_presence"), 1u);
  EXPECT_EQ(presence->status(), PresenceStatus::offline);
  EXPECT_FALSE(presence->failure());
  clock.advance(60s);
  EXPECT_EQ(requests("/rest/v1/rpc/heartbeat"), 1u);
  probe(presence->end());
  clock.runDue();
  EXPECT_EQ(requests("/rest/v1/rpc/end_presence"), 1u);
}

TEST_F(DevicePresenceTest, AnEndTheBackendDoesNotAnswerGivesUpWithinItsBound) {
  auto presence = makePresence();
  probe(presence->start());
  clock.runDue();
  transport->route("POST", "/rest/v1/rpc/end_presence", [this](HttpRequest) -> QCoro::Task<HttpResponse> {
    co_await sleepFor(clock, 30s);
    co_return FakeTransport::json(200, nullptr);
  });
  auto ending = probe(presence->end());
  clock.advance(DevicePresence::signOffTimeout);
  EXPECT_TRUE(ending.done());
  clock.advance(30s);
}

TEST_F(DevicePresenceTest, AHeartbeatThatDoesNotAnswerInTenSecondsCountsAsNetwork) {
  auto presence = makePresence();
  probe(presence->start());
  clock.runDue();
  transport->route("POST", "/rest/v1/rpc/heartbeat", [this](HttpRequest) -> QCoro::Task<HttpResponse> {
    co_await sleepFor(clock, 12s);
    co_return FakeTransport::json(200, "2026-03-01T12:00:25Z");
  });
  clock.advance(30s);
  EXPECT_EQ(presence->status(), PresenceStatus::offline);
  EXPECT_EQ(presence->failure(), BackendFailure::network);
  EXPECT_TRUE(presence->device());  // a slow heartbeat does not forget the device
}

TEST_F(DevicePresenceTest, RegistrationCarriesThePlatformAndTheBuildWhenKnown) {
  struct Case {
    std::optional<DeviceSoftware> software;
    nlohmann::json expected;
  };
  const std::vector<Case> cases{
      {DeviceSoftware{QuelmaPlatform::linux, 11}, {{"p_name", "Kitchen PC"}, {"p_platform", "linux"}, {"p_build", 11}}},
      {DeviceSoftware{QuelmaPlatform::windows, std::nullopt}, {{"p_name", "Kitchen PC"}, {"p_platform", "windows"}}},
      // Beyond the backend's 32-bit column: the build is left out, the registration still goes.
      {DeviceSoftware{QuelmaPlatform::linux, 5000000000}, {{"p_name", "Kitchen PC"}, {"p_platform", "linux"}}},
      {std::nullopt, {{"p_name", "Kitchen PC"}}},
  };
  client = signedInClient();
  for (const auto& c : cases) {
    SupabaseDeviceRepository repository(client, c.software);
    auto registered = probe(repository.registerDevice("Kitchen PC"));
    clock.runDue();
    ASSERT_TRUE(registered.done());
    EXPECT_EQ(registered.value().computerId.size(), 9u);
    EXPECT_EQ(nlohmann::json::parse(transport->requestsTo("/rest/v1/rpc/register_device").back().body), c.expected);
  }
}

TEST(PresenceLabelTest, EachStatusHasItsLabel) {
  EXPECT_EQ(PresenceLabel::from(PresenceStatus::connecting, std::nullopt),
            (PresenceLabel{"Connecting\u2026", PresenceTone::pending, std::nullopt}));
  EXPECT_EQ(PresenceLabel::from(PresenceStatus::online, std::nullopt),
            (PresenceLabel{"Online", PresenceTone::online, std::nullopt}));
  EXPECT_EQ(PresenceLabel::from(PresenceStatus::offline, BackendFailure::forbidden),
            (PresenceLabel{"Offline", PresenceTone::offline, "You are not allowed to do that."}));
  EXPECT_EQ(PresenceLabel::from(PresenceStatus::offline, std::nullopt),
            (PresenceLabel{"Offline", PresenceTone::offline, std::nullopt}));
}

}  // namespace
}  // namespace quelma
