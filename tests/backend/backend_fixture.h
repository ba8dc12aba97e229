#pragma once
// What the backend integration tests share: a database and a quelma-server of the test's own,
// registered devices on it (each with its own client, presence, requests and sessions), plain HTTP
// calls to the server, and an account linked to a device through the real sign-up.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/devices/device_presence.h"
#include "app/backend/requests/request_repository.h"
#include "app/backend/sessions/session_repository.h"
#include "app/backend/supabase/qt_transport.h"
#include "app/base/qt_clock.h"
#include "app/base/testing/run_task.h"
#include "app/config/auth_storage.h"
#include "server/tests/support/test_backend.h"

namespace quelma::testing {

struct BackendDevice {
  virtual ~BackendDevice() = default;
  std::string name;
  std::shared_ptr<supabase::SupabaseClient> client;
  std::shared_ptr<DevicePresence> presence;
  std::shared_ptr<SupabaseRequestRepository> requests;
  std::shared_ptr<SupabaseSessionRepository> sessions;
  const Device& device() const { return *presence->device(); }
};

class BackendFixture : public ::testing::Test {
protected:
  void SetUp() override { startBackend(); }

  void TearDown() override {
    devices.clear();
    // Let leaves and removals reach the server before it goes.
    runEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    server.reset();
    database.reset();
  }

  // `overrides` is merged into the server's settings.
  void startBackend(nlohmann::json overrides = nlohmann::json::object()) {
    database = std::make_unique<server::testing::TestDatabase>();
    server = std::make_unique<server::testing::TestServer>(*database, std::move(overrides));
  }

  // A device registered and online under `name`; `Device` may carry more repositories, made on its
  // client by the caller.
  template <typename Device = BackendDevice>
  std::shared_ptr<Device> makeDevice(const std::string& name) {
    auto device = std::make_shared<Device>();
    device->name = name;
    supabase::ClientOptions options;
    options.url = server->url();
    options.publishableKey = server->publishableKey();
    options.auth.storage = std::make_shared<MemoryLocalStorage>();
    device->client = supabase::SupabaseClient::create(options, clock, std::make_shared<supabase::QtTransport>(clock));
    runTask(device->client->initialize());
    auto repository = std::make_shared<SupabaseDeviceRepository>(device->client);
    device->presence = DevicePresence::create(
        repository, [name]() -> QCoro::Task<std::string> { co_return name; }, "Linux PC", clock);
    runTask(device->presence->start(), std::chrono::seconds(30));
    EXPECT_EQ(device->presence->status(), PresenceStatus::online) << name;
    device->requests = std::make_shared<SupabaseRequestRepository>(device->client);
    device->sessions = std::make_shared<SupabaseSessionRepository>(device->client);
    devices.push_back(device);
    return device;
  }

  supabase::HttpResponse http(const std::string& method, const std::string& path, const nlohmann::json& body,
                              const std::optional<std::string>& token = std::nullopt) {
    supabase::QtTransport transport(clock);
    supabase::HttpRequest request;
    request.method = method;
    request.url = server->url() + path;
    request.headers = {{"apikey", server->publishableKey()}, {"Content-Type", "application/json"}};
    if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
    if (!body.is_null()) request.body = body.dump();
    return runTask(transport.send(request));
  }

  // Viewing and controlling need an account: a fresh one, signed up with its mailed code (the test
  // outbox) and linked to the device.
  void linkAccount(BackendDevice& device, const std::string& who = "owner") {
    static int counter = 0;
    const std::string email = who + std::to_string(++counter) + "." + device.device().id.substr(0, 8) + "@example.com";
    const std::string password = "a long " + who + " secret";
    ASSERT_EQ(http("POST", "/auth/v1/signup", {{"email", email}, {"password", password}}).status, 200);
    const auto mail = nlohmann::json::parse(http("GET", "/test/v1/outbox?email=" + email, nullptr).body);
    const std::string code = mail.at("messages").back().at("code");
    const auto verified = http("POST", "/auth/v1/verify", {{"type", "signup"}, {"email", email}, {"token", code}});
    ASSERT_EQ(verified.status, 200) << verified.body;
    const std::string accountToken = nlohmann::json::parse(verified.body).at("access_token");
    const nlohmann::json linkCode = runTask(device.client->rpc("begin_account_link"));
    const auto linked = http("POST", "/rest/v1/rpc/complete_account_link", {{"p_code", linkCode}}, accountToken);
    ASSERT_EQ(linked.status, 204) << linked.body;
  }

  QtClock clock;
  std::unique_ptr<server::testing::TestDatabase> database;
  std::unique_ptr<server::testing::TestServer> server;
  std::vector<std::shared_ptr<BackendDevice>> devices;
};

}  // namespace quelma::testing
