// The update check against a real quelma-server: a release the operator publishes is what the
// anonymous question answers, and a required one keeps the host from accepting until it is lifted.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

#include "app/backend/devices/device_presence.h"
#include "app/backend/requests/request_repository.h"
#include "app/backend/sessions/session_repository.h"
#include "app/backend/supabase/qt_transport.h"
#include "app/base/qt_clock.h"
#include "app/base/testing/run_task.h"
#include "app/session/flow/testing/flow_fakes.h"
#include "app/session/host/host_session_model.h"
#include "app/session/update/update_check.h"
#include "server/tests/support/test_backend.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using supabase::SupabaseClient;
using testing::runEventsUntil;
using testing::runTask;

// The database as its operator reaches it (what scripts/local-backend does with psql).
class Admin {
public:
  explicit Admin(const std::string& url) : _conn(PQconnectdb(url.c_str())) {
    if (PQstatus(_conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(_conn));
  }
  ~Admin() { PQfinish(_conn); }
  Admin(const Admin&) = delete;
  Admin& operator=(const Admin&) = delete;

  // The first column of the first row, or nothing; an error throws.
  std::optional<std::string> scalar(const std::string& sql, const std::vector<std::string>& params = {}) {
    std::vector<const char*> values;
    for (const auto& param : params) values.push_back(param.c_str());
    PGresult* result =
        PQexecParams(_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    const auto status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      const std::string error = PQresultErrorMessage(result);
      PQclear(result);
      throw std::runtime_error(error);
    }
    std::optional<std::string> value;
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && !PQgetisnull(result, 0, 0)) {
      value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
    return value;
  }

  void publish(const std::string& platform, int latest, int min, const std::string& url) {
    scalar(
        "insert into public.client_releases (platform, min_build, latest_build, update_url) values ($1, $2, $3, $4)"
        " on conflict (platform) do update set min_build = excluded.min_build,"
        " latest_build = excluded.latest_build, update_url = excluded.update_url",
        {platform, std::to_string(min), std::to_string(latest), url});
  }

private:
  PGconn* _conn;
};

struct TestDevice {
  std::shared_ptr<SupabaseClient> client;
  std::shared_ptr<DevicePresence> presence;
  std::shared_ptr<SupabaseRequestRepository> requests;
  std::shared_ptr<SupabaseSessionRepository> sessions;
  const Device& device() const { return *presence->device(); }
};

class UpdateIntegrationTest : public ::testing::Test {
protected:
  void TearDown() override {
    host.reset();
    devices.clear();
    runEventsUntil([] { return false; }, 300ms);
  }

  std::shared_ptr<TestDevice> makeDevice(const std::string& name, std::optional<DeviceSoftware> software) {
    auto device = std::make_shared<TestDevice>();
    supabase::ClientOptions options;
    options.url = server.url();
    options.publishableKey = server.publishableKey();
    options.auth.storage = std::make_shared<MemoryLocalStorage>();
    device->client = SupabaseClient::create(options, clock, std::make_shared<supabase::QtTransport>(clock));
    runTask(device->client->initialize());
    device->presence = DevicePresence::create(
        std::make_shared<SupabaseDeviceRepository>(device->client, software),
        [name]() -> QCoro::Task<std::string> { co_return name; }, "Linux PC", clock);
    runTask(device->presence->start(), 30s);
    EXPECT_EQ(device->presence->status(), PresenceStatus::online) << name;
    device->requests = std::make_shared<SupabaseRequestRepository>(device->client);
    device->sessions = std::make_shared<SupabaseSessionRepository>(device->client);
    devices.push_back(device);
    return device;
  }

  std::string requestStatus(const std::string& id) {
    return admin.scalar("select status from public.connection_requests where id = $1", {id}).value_or("<none>");
  }

  QtClock clock;
  server::testing::TestDatabase database;
  server::testing::TestServer server{database};
  Admin admin{database.adminUrl()};
  std::vector<std::shared_ptr<TestDevice>> devices;
  testing::FakePeerBridge bridge;
  std::shared_ptr<HostSessionModel> host;
};

TEST_F(UpdateIntegrationTest, APublishedRequiredReleaseIsReportedAndBlocksAcceptingUntilItIsLifted) {
  auto releases = SupabaseClientReleaseRepository::anonymous(server.url() + "/", server.publishableKey(), clock,
                                                             std::make_shared<supabase::QtTransport>(clock));
  auto check = UpdateCheck::create(
      releases, QuelmaPlatform::linux,
      [] {
        return AppBuild{"1.3.3", 11};
      },
      clock);
  runTask(check->check());
  EXPECT_EQ(check->status(), UpdateStatus{UpdateCurrent{}});  // no release for the platform yet

  admin.publish("linux", 12, 12, "https://quelma.example/get");
  runTask(check->check());
  ASSERT_TRUE(std::holds_alternative<UpdateRequired>(check->status()));
  EXPECT_EQ(std::get<UpdateRequired>(check->status()).address, "https://quelma.example/get");
  EXPECT_EQ(check->acceptBlocker(), "Update Quelma before accepting connections.");
  // A malformed address is refused by the backend, and the published release stays.
  EXPECT_THROW(admin.publish("linux", 13, 13, "http://quelma.example/get"), std::runtime_error);
  runTask(check->check());
  EXPECT_EQ(std::get<UpdateRequired>(check->status()).requirements.minBuild, 12);

  // The host registers with its platform and build; the viewer has an account.
  auto hostDevice = makeDevice("Host", DeviceSoftware{QuelmaPlatform::linux, 11});
  auto viewer = makeDevice("Viewer", std::nullopt);
  EXPECT_EQ(
      admin.scalar("select platform || ' ' || build from public.devices where id = $1", {hostDevice->device().id}),
      "linux 11");
  admin.scalar(
      "with account as (insert into auth.users (email, email_confirmed_at) values ('viewer@localhost', now())"
      " returning id) update public.devices set account_id = (select id from account) where id = $1",
      {viewer->device().id});

  HostCollaborators c;
  c.requests = hostDevice->requests.get();
  c.sessions = hostDevice->sessions.get();
  c.bridge = &bridge;
  c.openSignaling = [](const std::string&) { return std::make_shared<testing::FakeSignalingChannel>(); };
  c.iceResolver = []() -> QCoro::Task<IceConfig> { co_return IceConfig({}, false); };
  c.acceptBlocker = [check] { return check->acceptBlocker(); };
  c.viewing = [] { return false; };
  c.unattendedMode = []() -> std::optional<SessionMode> { return std::nullopt; };
  c.platform = QuelmaPlatform::linux;
  c.clock = &clock;
  host = HostSessionModel::create(std::move(c));
  host->attach(hostDevice->device().id);
  runEventsUntil([] { return false; }, 1s);  // subscribed

  const auto request = runTask(viewer->requests->requestConnection(hostDevice->device().computerId));
  ASSERT_TRUE(request);
  ASSERT_TRUE(runEventsUntil([&] { return std::holds_alternative<HostIncoming>(host->state()); }, 15s));
  runTask(host->accept(SessionMode::control));
  EXPECT_TRUE(std::holds_alternative<HostIncoming>(host->state()));
  EXPECT_EQ(host->notice(), "Update Quelma before accepting connections.");
  EXPECT_EQ(requestStatus(request->id), "pending");
  EXPECT_TRUE(bridge.created.empty());

  // The operator lifts the requirement: the next answer makes the update optional, and the same
  // request can be accepted.
  admin.publish("linux", 12, 0, "https://quelma.example/get");
  runTask(check->check());
  EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(check->status()));
  runTask(host->accept(SessionMode::control));
  EXPECT_EQ(requestStatus(request->id), "accepted");
  EXPECT_FALSE(std::holds_alternative<HostIncoming>(host->state()));
  host->stop();
}

}  // namespace
}  // namespace quelma
