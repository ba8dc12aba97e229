// Invites and share links against a real quelma-server over PostgreSQL: an invite created, peeked
// at and claimed into a session the inviter joins; every refusal a link can meet, as the failure and
// the notice the user sees; a share link used from a second device, answered by the host model in
// the link's mode. Each test makes its own database and server.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

#include "app/backend/devices/device_presence.h"
#include "app/backend/invites/invite_repository.h"
#include "app/backend/requests/request_repository.h"
#include "app/backend/sessions/session_repository.h"
#include "app/backend/supabase/qt_transport.h"
#include "app/base/qt_clock.h"
#include "app/base/tasks.h"
#include "app/base/testing/run_task.h"
#include "app/session/flow/testing/flow_fakes.h"
#include "app/session/host/host_session_model.h"
#include "app/session/invites/give_access_model.h"
#include "app/session/invites/invite_model.h"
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
  std::shared_ptr<SupabaseInviteRepository> invites;
  std::shared_ptr<SupabaseInviteClaimRepository> claims;
  std::shared_ptr<SupabaseShareLinkRepository> links;
};

class InvitesIntegrationTest : public testing::BackendFixture {
protected:
  std::shared_ptr<TestDevice> makeDevice(const std::string& name) {
    auto device = BackendFixture::makeDevice<TestDevice>(name);
    device->invites = std::make_shared<SupabaseInviteRepository>(device->client);
    device->claims = std::make_shared<SupabaseInviteClaimRepository>(device->client);
    device->links = std::make_shared<SupabaseShareLinkRepository>(device->client);
    return device;
  }

  // A statement run as the database's admin (what no client may do: age a link, silence a device).
  void admin(const std::string& sql, const std::string& parameter) {
    PGconn* connection = PQconnectdb(database->adminUrl().c_str());
    ASSERT_EQ(PQstatus(connection), CONNECTION_OK);
    const char* parameters[] = {parameter.c_str()};
    PGresult* result = PQexecParams(connection, sql.c_str(), 1, nullptr, parameters, nullptr, nullptr, 0);
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(connection);
    PQclear(result);
    PQfinish(connection);
  }

  template <typename T>
  std::optional<BackendFailure> failureOf(QCoro::Task<T> task) {
    try {
      runTask(std::move(task), 20s);
    } catch (const BackendException& error) {
      return error.failure();
    }
    return std::nullopt;
  }
};

TEST_F(InvitesIntegrationTest, AnInviteIsPeekedClaimedAndJoined) {
  auto viewer = makeDevice("Viewer");
  auto host = makeDevice("Host");
  linkAccount(*viewer);

  std::vector<std::string> joined;
  InviteCollaborators collaborators;
  collaborators.invites = viewer->invites.get();
  collaborators.sessions = viewer->sessions.get();
  collaborators.busy = [] { return false; };
  collaborators.join = [&joined](std::string sessionId) -> QCoro::Task<void> {
    joined.push_back(sessionId);
    co_return;
  };
  collaborators.clock = &clock;
  collaborators.webHost = "http://127.0.0.1:9";
  auto model = InviteModel::create(std::move(collaborators));
  runTask(model->create(), 20s);
  const auto* live = std::get_if<InviteLive>(&model->state());
  ASSERT_TRUE(live);
  EXPECT_TRUE(isInviteCode(live->invite.code));
  EXPECT_EQ(live->link, "http://127.0.0.1:9/j/" + live->invite.code);
  EXPECT_GT(live->remaining, 590s);
  const std::string code = live->invite.code;
  const std::string inviteId = live->invite.inviteId;
  runEventsUntil([] { return false; }, 1s);  // the row watch subscribes

  const InvitePeek peek = runTask(host->claims->peekInvite(code));
  EXPECT_EQ(peek.controllerComputerId, viewer->device().computerId);
  EXPECT_EQ(peek.controllerName, "Viewer");
  EXPECT_TRUE(peek.creatorAccountEmail);
  // Peeking uses nothing: the invite is still live.
  EXPECT_TRUE(std::holds_alternative<InviteLive>(model->state()));

  const ClaimedInvite claimed = runTask(host->claims->claimInvite(code));
  EXPECT_EQ(claimed.controllerComputerId, viewer->device().computerId);
  ASSERT_TRUE(runEventsUntil([&] { return !joined.empty(); }, 15s));
  EXPECT_EQ(joined, std::vector<std::string>{claimed.sessionId});
  EXPECT_TRUE(std::holds_alternative<InviteIdle>(model->state()));

  const auto session = runTask(viewer->sessions->sessionById(claimed.sessionId));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->controllerDeviceId, viewer->device().id);
  EXPECT_EQ(session->mode, SessionMode::view);
  EXPECT_EQ(runTask(viewer->invites->inviteById(inviteId)), (InviteRow{inviteId, claimed.sessionId}));

  // Used once.
  EXPECT_EQ(failureOf(host->claims->claimInvite(code)), BackendFailure::linkUsed);
}

TEST_F(InvitesIntegrationTest, EveryRefusalIsItsFailureAndTheLinkNotice) {
  auto viewer = makeDevice("Viewer");
  auto host = makeDevice("Host");
  linkAccount(*viewer);
  const std::string gone = "This link has expired or was already used.";

  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // the code to claim
    BackendFailure failure;
  };
  const auto fresh = [&] { return runTask(viewer->invites->createInvite()); };
  const std::vector<Case> cases{
      {"malformed", [] { return std::string("NOT-A-CODE"); }, BackendFailure::invalidInput},
      {"unknown", [] { return std::string("k3m9p2xq7r"); }, BackendFailure::notAvailable},
      {"revoked",
       [&] {
         const Invite invite = fresh();
         runTask(viewer->invites->cancelInvite(invite.inviteId));
         return invite.code;
       },
       BackendFailure::linkRevoked},
      {"expired",
       [&] {
         const Invite invite = fresh();
         admin("update public.invites set expires_at = now() - interval '1 minute' where id = $1", invite.inviteId);
         return invite.code;
       },
       BackendFailure::linkExpired},
      {"host offline",
       [&] {
         const Invite invite = fresh();
         admin("update public.devices set last_seen_at = now() - interval '5 minutes' where id = $1",
               viewer->device().id);
         return invite.code;
       },
       BackendFailure::hostOffline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = c.prepare();
    EXPECT_EQ(failureOf(host->claims->peekInvite(code)), c.failure);
    const auto failure = failureOf(host->claims->claimInvite(code));
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, c.failure);
    EXPECT_EQ(inviteClaimNotice(*failure), gone);
  }
  runTask(viewer->presence->cycle());

  // One's own invite is not for oneself.
  const Invite own = runTask(viewer->invites->createInvite());
  EXPECT_EQ(failureOf(viewer->claims->claimInvite(own.code)), BackendFailure::forbidden);
  // An invite code is no share link, and the other way round.
  const ShareLink link = runTask(host->links->createShareLink(SessionMode::view));
  EXPECT_EQ(failureOf(viewer->claims->claimInvite(link.code)), BackendFailure::notAvailable);
  EXPECT_EQ(failureOf(host->links->claimShareLink(own.code)), BackendFailure::notAvailable);
  // Creating an invite needs an account; a share link does not.
  EXPECT_EQ(failureOf(host->invites->createInvite()), BackendFailure::accountRequired);

  // A share link is busy while someone's request through it waits.
  auto third = makeDevice("Third");
  const ConnectionRequest waiting = runTask(viewer->links->claimShareLink(link.code));
  EXPECT_EQ(waiting.status, RequestStatus::pending);
  const auto busy = failureOf(third->links->claimShareLink(link.code));
  ASSERT_TRUE(busy);
  EXPECT_EQ(*busy, BackendFailure::linkInUse);
  EXPECT_EQ(inviteClaimNotice(*busy), gone);
}

TEST_F(InvitesIntegrationTest, AShareLinkUsedFromAnotherDeviceIsAnsweredInTheLinksMode) {
  auto host = makeDevice("Host");
  auto guest = makeDevice("Guest");

  auto giveAccess = GiveAccessModel::create({host->links.get(), &clock, "quelma.example"});
  giveAccess->setMode(SessionMode::control);
  runTask(giveAccess->create(), 20s);
  const auto* live = std::get_if<GiveAccessLive>(&giveAccess->state());
  ASSERT_TRUE(live);
  EXPECT_EQ(live->link.mode, SessionMode::control);
  EXPECT_EQ(live->url, "https://quelma.example/s/" + live->link.code);
  EXPECT_GT(live->remaining, 1790s);
  const ShareLink link = live->link;

  testing::FakePeerBridge bridge;
  HostCollaborators collaborators;
  collaborators.requests = host->requests.get();
  collaborators.sessions = host->sessions.get();
  collaborators.inviteClaims = host->claims.get();
  collaborators.bridge = &bridge;
  collaborators.openSignaling = [](const std::string&) { return std::make_shared<testing::FakeSignalingChannel>(); };
  collaborators.iceResolver = []() -> QCoro::Task<IceConfig> { co_return IceConfig({}, false); };
  collaborators.acceptBlocker = [] { return std::optional<std::string>(); };
  collaborators.viewing = [] { return false; };
  collaborators.unattendedMode = [] { return std::optional<SessionMode>(); };
  collaborators.clock = &clock;
  auto hostModel = HostSessionModel::create(std::move(collaborators));
  hostModel->attach(host->device().id);
  runEventsUntil([] { return false; }, 1s);  // subscribed

  const ConnectionRequest request = runTask(guest->links->claimShareLink(link.code));
  EXPECT_EQ(request.inviteId, link.inviteId);
  EXPECT_EQ(request.requestedMode, SessionMode::control);
  EXPECT_EQ(request.targetDeviceId, host->device().id);
  ASSERT_TRUE(runEventsUntil([&] { return std::holds_alternative<HostIncoming>(hostModel->state()); }, 15s));
  EXPECT_EQ(std::get<HostIncoming>(hostModel->state()).request.inviteId, link.inviteId);
  // Still live: the link is used only once the host says yes.
  EXPECT_TRUE(std::holds_alternative<GiveAccessLive>(giveAccess->state()));

  runTask(hostModel->accept(), 20s);
  ASSERT_TRUE(std::holds_alternative<HostConnecting>(hostModel->state()));
  EXPECT_EQ(std::get<HostConnecting>(hostModel->state()).session.mode, SessionMode::control);
  const auto session = runTask(guest->sessions->sessionForRequest(request.id));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->controllerDeviceId, guest->device().id);
  EXPECT_EQ(session->mode, SessionMode::control);

  ASSERT_TRUE(runEventsUntil(
      [&] {
        const auto* ended = std::get_if<GiveAccessEnded>(&giveAccess->state());
        return ended && ended->ending == GiveAccessEnding::used;
      },
      15s));
  EXPECT_EQ(failureOf(guest->links->claimShareLink(link.code)), BackendFailure::linkUsed);

  // A revoked link ends as revoked and nobody gets through it.
  runTask(giveAccess->create(), 20s);
  ASSERT_TRUE(std::holds_alternative<GiveAccessLive>(giveAccess->state()));
  const std::string second = std::get<GiveAccessLive>(giveAccess->state()).link.code;
  runTask(giveAccess->revoke(), 20s);
  EXPECT_EQ(failureOf(guest->links->claimShareLink(second)), BackendFailure::linkRevoked);

  hostModel->stop();
  runEventsUntil([] { return false; }, 500ms);
}

}  // namespace
}  // namespace quelma
