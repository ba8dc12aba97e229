// The application's backend access against a real quelma-server over PostgreSQL: registration,
// requests and their answers, sessions, signaling, unattended access, a server restart under a live
// watch, and token refresh under a long watch. Each test makes its own database and server.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QCoreApplication>
#include <memory>

#include "app/backend/devices/computer_id.h"
#include "app/backend/devices/device_presence.h"
#include "app/backend/requests/request_repository.h"
#include "app/backend/sessions/session_repository.h"
#include "app/backend/signaling/supabase_signaling_channel.h"
#include "app/backend/supabase/qt_transport.h"
#include "app/backend/unattended/unattended_repository.h"
#include "app/base/log.h"
#include "app/base/qt_clock.h"
#include "app/base/tasks.h"
#include "app/base/testing/run_task.h"
#include "app/session/flow/testing/flow_fakes.h"
#include "app/session/host/host_session_model.h"
#include "app/session/unattended/testing/fake_unattended.h"
#include "app/session/unattended/unattended_model.h"
#include "server/tests/support/test_backend.h"
#include "tests/backend/backend_fixture.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using supabase::HttpRequest;
using supabase::HttpResponse;
using supabase::SupabaseClient;
using testing::runEventsUntil;
using testing::runTask;

struct TestDevice : testing::BackendDevice {
  std::shared_ptr<SupabaseUnattendedRepository> unattended;
};

// Everything a stream delivers, for checks after the event loop ran.
template <typename T>
struct Collected {
  std::vector<T> values;
  std::vector<std::string> errors;
  Subscription subscription;
  void follow(SingleStream<T> stream) {
    subscription = stream.listen([this](const T& value) { values.push_back(value); },
                                 [this](std::exception_ptr error) { errors.push_back(describe(error)); });
  }
};

class BackendIntegrationTest : public testing::BackendFixture {
protected:
  std::shared_ptr<TestDevice> makeDevice(const std::string& name) {
    auto device = BackendFixture::makeDevice<TestDevice>(name);
    device->unattended = std::make_shared<SupabaseUnattendedRepository>(device->client);
    return device;
  }

  // A requests B and B accepts: the session.
  Session openSession(TestDevice& controller, TestDevice& host) {
    const auto request = runTask(controller.requests->requestConnection(host.device().computerId));
    EXPECT_TRUE(request);
    const auto session = runTask(host.requests->respondToRequest(request->id, true));
    EXPECT_TRUE(session);
    return *session;
  }

  // One number the database answers, read as its admin (the counters live where clients cannot look).
  std::string scalar(const std::string& sql, const std::string& parameter) {
    PGconn* connection = PQconnectdb(database->adminUrl().c_str());
    std::string value = "(no connection)";
    if (PQstatus(connection) == CONNECTION_OK) {
      const char* parameters[] = {parameter.c_str()};
      PGresult* result = PQexecParams(connection, sql.c_str(), 1, nullptr, parameters, nullptr, nullptr, 0);
      value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 ? PQgetvalue(result, 0, 0)
                                                                                  : PQerrorMessage(connection);
      PQclear(result);
    }
    PQfinish(connection);
    return value;
  }
};

TEST_F(BackendIntegrationTest, TwoDevicesRegisterWithDifferentComputerIds) {
  auto a = makeDevice("Desk A");
  auto b = makeDevice("Desk B");
  ASSERT_TRUE(a->presence->device() && b->presence->device());
  EXPECT_NE(a->device().computerId, b->device().computerId);
  EXPECT_NE(a->device().id, b->device().id);
  for (const auto& device : {a, b}) {
    EXPECT_TRUE(parseComputerId(device->device().computerId)) << device->device().computerId;
    EXPECT_EQ(device->device().name, device->name);
  }
  // A heartbeat cycle keeps them online.
  runTask(a->presence->cycle());
  EXPECT_EQ(a->presence->status(), PresenceStatus::online);
}

TEST_F(BackendIntegrationTest, ARequestIsSeenAcceptedAndItsSessionRead) {
  auto a = makeDevice("Controller");
  auto b = makeDevice("Host");
  linkAccount(*a);
  Collected<ConnectionRequest> incoming;
  incoming.follow(b->requests->watchIncoming(b->device().id));
  runEventsUntil([] { return false; }, 1s);  // subscribed

  const auto request = runTask(a->requests->requestConnection(b->device().computerId));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->status, RequestStatus::pending);
  EXPECT_EQ(request->targetDeviceId, b->device().id);
  Collected<ConnectionRequest> mine;
  mine.follow(a->requests->watchRequest(request->id));

  ASSERT_TRUE(runEventsUntil(
      [&] {
        return std::any_of(incoming.values.begin(), incoming.values.end(),
                           [&](const auto& r) { return r.id == request->id; });
      },
      15s));
  const auto seen =
      *std::find_if(incoming.values.begin(), incoming.values.end(), [&](const auto& r) { return r.id == request->id; });
  EXPECT_EQ(seen.requesterComputerId, a->device().computerId);
  EXPECT_EQ(seen.requesterName, "Controller");
  EXPECT_TRUE(seen.requesterAccountEmail);

  const auto accepted = runTask(b->requests->respondToRequest(request->id, true, {.mode = SessionMode::view}));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, SessionStatus::connecting);
  EXPECT_EQ(accepted->mode, SessionMode::view);
  ASSERT_TRUE(runEventsUntil(
      [&] {
        return std::any_of(mine.values.begin(), mine.values.end(),
                           [](const auto& r) { return r.status == RequestStatus::accepted; });
      },
      15s));

  const auto session = runTask(a->sessions->sessionForRequest(request->id));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->id, accepted->id);
  EXPECT_EQ(session->controllerDeviceId, a->device().id);

  // Both sides follow the row; marking it active and ending it reach the other side.
  Collected<Session> hostWatch;
  hostWatch.follow(b->sessions->watchSession(session->id));
  runTask(a->sessions->markActive(session->id));
  ASSERT_TRUE(runEventsUntil(
      [&] { return !hostWatch.values.empty() && hostWatch.values.back().status == SessionStatus::active; }, 15s));
  EXPECT_EQ(runTask(b->sessions->guard(session->id)).status, SessionStatus::active);
  runTask(a->sessions->endSession(session->id, "user"));
  ASSERT_TRUE(runEventsUntil(
      [&] { return !hostWatch.values.empty() && hostWatch.values.back().status == SessionStatus::ended; }, 15s));
  EXPECT_EQ(hostWatch.values.back().endReason, "user");
  EXPECT_TRUE(incoming.errors.empty());
}

TEST_F(BackendIntegrationTest, DeclinedAndBusyRequests) {
  auto a = makeDevice("Controller");
  auto b = makeDevice("Host");
  linkAccount(*a);
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "declined");
    const auto request = runTask(a->requests->requestConnection(b->device().computerId));
    ASSERT_TRUE(request);
    Collected<ConnectionRequest> mine;
    mine.follow(a->requests->watchRequest(request->id));
    EXPECT_EQ(runTask(b->requests->respondToRequest(request->id, false, {.busy = busy})), std::nullopt);
    ASSERT_TRUE(runEventsUntil(
        [&] { return !mine.values.empty() && mine.values.back().status == RequestStatus::rejected; }, 15s));
    EXPECT_EQ(mine.values.back().declinedBusy, busy);
    EXPECT_EQ(runTask(a->sessions->sessionForRequest(request->id)), std::nullopt);
    // The answer cannot be changed afterwards.
    try {
      runTask(b->requests->respondToRequest(request->id, true));
      ADD_FAILURE() << "a second answer was taken";
    } catch (const BackendException& error) {
      EXPECT_EQ(error.failure(), BackendFailure::notPending);
    }
  }
}

TEST_F(BackendIntegrationTest, BothSidesExchangeEverySignalAndAThirdDeviceCannotJoin) {
  auto a = makeDevice("Controller");
  auto b = makeDevice("Host");
  auto c = makeDevice("Stranger");
  linkAccount(*a);
  const Session session = openSession(*a, *b);

  auto controller = SupabaseSignalingChannel::join(a->client, session.id);
  auto host = SupabaseSignalingChannel::join(b->client, session.id);
  std::vector<SignalMessage> atController;
  std::vector<SignalMessage> atHost;
  auto listenController = controller->listen([&](const SignalMessage& m) { atController.push_back(m); });
  auto listenHost = host->listen([&](const SignalMessage& m) { atHost.push_back(m); });

  // As the peer flows do: "ready" until the host hears it.
  ASSERT_TRUE(runEventsUntil(
      [&] {
        if (!atHost.empty()) return true;
        try {
          runTask(controller->send(ReadySignal{}));
        } catch (const std::exception&) {
        }
        runEventsUntil([] { return false; }, 200ms);
        return !atHost.empty();
      },
      20s));
  atHost.clear();

  const std::vector<SignalMessage> fromHost{OfferSignal{"v=0\r\no=host offer", "linux", std::nullopt},
                                            IceSignal{"candidate:1 1 UDP 2122260223 127.0.0.1 50000 typ host", "0", 0},
                                            ByeSignal{"host_revoked"}};
  const std::vector<SignalMessage> fromController{
      ReadySignal{}, AnswerSignal{"v=0\r\no=controller answer"},
      IceSignal{"candidate:2 1 UDP 2122260223 127.0.0.1 50001 typ host", std::nullopt, std::nullopt},
      ByeSignal{"user"}};
  for (const auto& message : fromHost) runTask(host->send(message));
  for (const auto& message : fromController) runTask(controller->send(message));
  ASSERT_TRUE(runEventsUntil(
      [&] { return atController.size() >= fromHost.size() && atHost.size() >= fromController.size(); }, 15s));
  // The controller may still hear a "ready" echo from the wait above; compare the tails.
  EXPECT_EQ(std::vector<SignalMessage>(atController.end() - 3, atController.end()), fromHost);
  EXPECT_EQ(atHost, fromController);

  // The stranger is refused the topic, and what it sends reaches nobody.
  std::optional<std::string> refusal;
  auto stranger = c->client->channel("session:" + session.id);
  stranger->subscribe([&](supabase::ChannelStatus status, const std::optional<std::string>& error) {
    if (status == supabase::ChannelStatus::channelError) refusal = error.value_or("");
  });
  ASSERT_TRUE(runEventsUntil([&] { return refusal.has_value(); }, 15s));
  EXPECT_NE(refusal->find("Unauthorized"), std::string::npos) << *refusal;
  auto intruder = SupabaseSignalingChannel::join(c->client, session.id);
  const auto hostHeard = atHost.size();
  const auto controllerHeard = atController.size();
  try {
    runTask(intruder->send(ByeSignal{"intruder"}));
  } catch (const std::exception&) {
  }
  runEventsUntil([] { return false; }, 2s);
  EXPECT_EQ(atHost.size(), hostHeard);
  EXPECT_EQ(atController.size(), controllerHeard);
  runTask(intruder->close());
  runTask(c->client->removeChannel(stranger));
  runTask(controller->close());
  runTask(host->close());
}

TEST_F(BackendIntegrationTest, AnUnattendedPasswordConnectsWithoutAskingAndWrongOnesAreRefusedAndCounted) {
  auto a = makeDevice("Controller");
  auto b = makeDevice("Host");
  auto c = makeDevice("Not signed in");
  linkAccount(*a);
  const std::string hostId = b->device().computerId;

  // B's owner sets a password through the model, as the settings card does.
  testing::FakeNative native;
  MemoryPreferences preferences;
  UnattendedCollaborators collaborators{b->unattended.get(), &native, &preferences, "quelma.unattended",
                                        "quelma.unattendedViewOnly"};
  auto owner = UnattendedModel::create(collaborators);
  runTask(owner->load());
  owner->follow(FollowedPresence::of(*b->presence));
  ASSERT_TRUE(runEventsUntil([&] { return owner->syncedDevice() == b->device().id; }, 15s));
  const std::string password = "correct horse battery";
  EXPECT_EQ(runTask(owner->turnOn("short", "short", SessionMode::view, true)),
            "Use at least 8 characters, not all the same, and not this computer\u2019s ID.");
  EXPECT_EQ(runTask(owner->turnOn(password, password, SessionMode::view, true), 20s), std::nullopt);
  EXPECT_TRUE(owner->enabled());
  EXPECT_TRUE(native.keepRunning);
  EXPECT_TRUE(native.loginEntry);
  EXPECT_EQ(runTask(b->unattended->status()), UnattendedStatus{true});

  // B's host model, with the model as its unattended mode source; nobody ever answers for it.
  testing::FakePeerBridge bridge;
  HostCollaborators host;
  host.requests = b->requests.get();
  host.sessions = b->sessions.get();
  host.bridge = &bridge;
  host.openSignaling = [](const std::string&) { return std::make_shared<testing::FakeSignalingChannel>(); };
  host.iceResolver = []() -> QCoro::Task<IceConfig> { co_return IceConfig({}, false); };
  host.acceptBlocker = [] { return std::optional<std::string>(); };
  host.viewing = [] { return false; };
  host.unattendedMode = [owner] { return owner->modeWhenOn(); };
  host.clock = &clock;
  auto hostModel = HostSessionModel::create(std::move(host));
  bool asked = false;
  auto watchingHost =
      hostModel->addListener([&] { asked |= std::holds_alternative<HostIncoming>(hostModel->state()); });
  hostModel->attach(b->device().id);
  runEventsUntil([] { return false; }, 1s);  // subscribed

  // A wrong password and an unknown Computer ID get the same answer; both are counted.
  const auto refusal = [&](const std::string& computerId,
                           const std::string& guess) -> std::optional<UnattendedFailure> {
    try {
      runTask(a->unattended->requestConnection(computerId, guess), 20s);
    } catch (const UnattendedFailure& failure) {
      return failure;
    }
    return std::nullopt;
  };
  const std::string unknownId = hostId == "987654321" ? "987654322" : "987654321";
  const auto wrong = refusal(hostId, "not the password");
  const auto unknown = refusal(unknownId, password);
  ASSERT_TRUE(wrong && unknown);
  EXPECT_EQ(wrong->kind(), UnattendedFailureKind::refused);
  EXPECT_EQ(unknown->kind(), UnattendedFailureKind::refused);
  EXPECT_EQ(wrong->message(), "That password didn\u2019t work for this computer.");
  EXPECT_EQ(scalar("select failures from private.unattended_guard where computer_id = $1", hostId), "1");
  EXPECT_EQ(scalar("select failures from private.unattended_pair_guard where computer_id = $1", hostId), "1");
  EXPECT_EQ(scalar("select failures from private.unattended_guard where computer_id = $1", unknownId), "1");
  // Connecting with a password needs an account, like any other request.
  const auto signedOut = [&]() -> std::optional<UnattendedFailure> {
    try {
      runTask(c->unattended->requestConnection(hostId, password), 20s);
    } catch (const UnattendedFailure& failure) {
      return failure;
    }
    return std::nullopt;
  }();
  ASSERT_TRUE(signedOut);
  EXPECT_EQ(signedOut->kind(), UnattendedFailureKind::accountRequired);

  // The right one: a request marked unattended in the owner's mode, accepted without asking.
  const ConnectionRequest request = runTask(a->unattended->requestConnection(hostId, password), 20s);
  EXPECT_TRUE(request.unattended);
  EXPECT_EQ(request.requestedMode, SessionMode::view);
  EXPECT_EQ(scalar("select failures from private.unattended_pair_guard where computer_id = $1", hostId), "0");
  ASSERT_TRUE(runEventsUntil([&] { return std::holds_alternative<HostConnecting>(hostModel->state()); }, 20s));
  EXPECT_FALSE(asked);
  ASSERT_TRUE(hostModel->activeNote());
  EXPECT_NE(hostModel->activeNote()->find(" connected with your unattended password."), std::string::npos);
  const auto session = runTask(a->sessions->sessionForRequest(request.id));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->mode, SessionMode::view);
  EXPECT_EQ(session->controllerDeviceId, a->device().id);

  // Five wrong guesses from one account lock it out of this computer, the right password too.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(refusal(hostId, "guess number " + std::to_string(i)));
  const auto locked = refusal(hostId, password);
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->kind(), UnattendedFailureKind::rateLimited);
  EXPECT_EQ(locked->message(), "Too many tries. Wait a few minutes and try again.");

  // The host's person is told: six wrong passwords (the locked-out try is no check), the last just
  // now, and nobody paced yet.
  const UnattendedStatus refused = runTask(b->unattended->status());
  EXPECT_TRUE(refused.enabled);
  EXPECT_EQ(refused.refusals, 6);
  ASSERT_TRUE(refused.lastRefusedAt);
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *refused.lastRefusedAt), std::chrono::minutes(1));
  EXPECT_FALSE(refused.paced);
  // Many accounts guessing put the ID under a pace; the model reads it when asked.
  EXPECT_EQ(scalar("update private.unattended_guard set locked_until = now() + interval '15 minutes'"
                   " where computer_id = $1 returning 1",
                   hostId),
            "1");
  owner->refreshStatus();
  ASSERT_TRUE(runEventsUntil([&] { return owner->paced(); }, 15s));
  EXPECT_EQ(owner->refusals(), 6);
  EXPECT_EQ(owner->lastRefusedAt(), refused.lastRefusedAt);
  // A new password starts the count anew.
  EXPECT_EQ(runTask(owner->changePassword("a brand new password", "a brand new password"), 20s), std::nullopt);
  EXPECT_EQ(owner->refusals(), 0);
  EXPECT_EQ(runTask(b->unattended->status()).refusals, 0);

  hostModel->stop();
  runEventsUntil([] { return false; }, 500ms);
}

TEST_F(BackendIntegrationTest, AServerRestartBringsTheWatchAndThePresenceBack) {
  auto a = makeDevice("Controller");
  auto b = makeDevice("Host");
  linkAccount(*a);
  Collected<ConnectionRequest> incoming;
  incoming.follow(b->requests->watchIncoming(b->device().id));
  const auto before = runTask(a->requests->requestConnection(b->device().computerId));
  ASSERT_TRUE(before);
  ASSERT_TRUE(runEventsUntil([&] { return !incoming.values.empty(); }, 15s));

  server->stop();
  ASSERT_TRUE(runEventsUntil([&] { return b->presence->status() == PresenceStatus::offline; }, 40s));
  EXPECT_EQ(b->presence->failure(), BackendFailure::network);
  const auto seenBefore = incoming.values.size();

  server->start();
  ASSERT_TRUE(runEventsUntil([&] { return b->presence->status() == PresenceStatus::online; }, 40s));
  // The watch subscribes again and re-reads: the earlier request arrives once more.
  ASSERT_TRUE(runEventsUntil([&] { return incoming.values.size() > seenBefore; }, 60s));
  EXPECT_EQ(incoming.values.back().id, before->id);
  // And it carries new rows again.
  runTask(a->requests->cancelRequest(before->id));
  const auto after = runTask(a->requests->requestConnection(b->device().computerId));
  ASSERT_TRUE(after);
  ASSERT_TRUE(runEventsUntil(
      [&] {
        return std::any_of(incoming.values.begin(), incoming.values.end(),
                           [&](const auto& r) { return r.id == after->id; });
      },
      15s));
  EXPECT_TRUE(incoming.errors.empty());
}

class ShortTokenIntegrationTest : public BackendIntegrationTest {
protected:
  void SetUp() override { startBackend({{"jwt", {{"expirySeconds", 20}}}}); }
};

TEST_F(ShortTokenIntegrationTest, ATokenThatExpiresDuringALongWatchIsRefreshedUnnoticed) {
  std::vector<std::string> lines;
  const auto previous = setAppLogSink([&](std::string_view line) { lines.emplace_back(line); });
  auto a = makeDevice("Controller");
  auto b = makeDevice("Host");
  linkAccount(*a);
  int refreshes = 0;
  auto counting = b->client->auth()->onAuthStateChange([&](supabase::AuthChange change) {
    if (change == supabase::AuthChange::tokenRefreshed) ++refreshes;
  });
  const auto firstToken = b->client->currentAccessToken();
  Collected<ConnectionRequest> incoming;
  incoming.follow(b->requests->watchIncoming(b->device().id));

  // Three token lifetimes.
  runEventsUntil([] { return false; }, 60s);
  EXPECT_GE(refreshes, 3);
  EXPECT_NE(b->client->currentAccessToken(), firstToken);
  EXPECT_EQ(b->presence->status(), PresenceStatus::online);

  const auto request = runTask(a->requests->requestConnection(b->device().computerId));
  ASSERT_TRUE(request);
  ASSERT_TRUE(runEventsUntil(
      [&] {
        return std::any_of(incoming.values.begin(), incoming.values.end(),
                           [&](const auto& r) { return r.id == request->id; });
      },
      15s));
  setAppLogSink(previous);
  const std::string channel = "db-incoming:" + b->device().id;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(channel + ": recreating"), std::string::npos) << line;
    EXPECT_EQ(line.find(channel + ": closed"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace quelma
