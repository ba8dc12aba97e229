#include "app/session/host/host_session_model.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include "app/backend/backend_failure.h"
#include "app/base/testing/fake_clock.h"

#include "app/base/tasks.h"
#include "app/session/files/testing/memory_files_channel.h"
#include "app/session/flow/testing/flow_fakes.h"
#include "app/session/watch/testing/fake_session_backend.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

class FakeRequests : public RequestBackend {
public:
  struct Response {
    std::string id;
    bool accept;
    RespondOptions options;
  };
  std::vector<Response> responses;
  std::optional<Session> answer;
  std::optional<BackendFailure> acceptFailure;
  std::optional<Completer<void>> hold;  // the next answer waits for the test
  StreamController<ConnectionRequest> incoming;

  QCoro::Task<std::optional<ConnectionRequest>> requestConnection(std::string) override { co_return std::nullopt; }
  QCoro::Task<std::optional<Session>> respondToRequest(std::string id, bool accept, RespondOptions options) override {
    responses.push_back({id, accept, options});
    if (hold) {
      auto held = *std::exchange(hold, std::nullopt);
      co_await held;
    }
    if (!accept) co_return std::nullopt;
    if (acceptFailure) throw BackendException(*acceptFailure, std::string("fake"));
    co_return answer;
  }
  QCoro::Task<void> cancelRequest(std::string) override { co_return; }
  SingleStream<ConnectionRequest> watchIncoming(std::string) override {
    incoming = StreamController<ConnectionRequest>();
    return incoming.stream();
  }
  SingleStream<ConnectionRequest> watchRequest(std::string) override {
    return StreamController<ConnectionRequest>().stream();
  }
  std::vector<std::string> busyDeclines() const {
    std::vector<std::string> ids;
    for (const auto& r : responses) {
      if (!r.accept && r.options.busy) ids.push_back(r.id);
    }
    return ids;
  }
};

class FakeClaims : public InviteClaimBackend {
public:
  InvitePeek peek{"555666777", "Office PC", "Ann", "ann@example.com"};
  std::optional<BackendFailure> peekFailure;
  std::optional<BackendFailure> claimFailure;
  std::optional<Completer<void>> holdClaim;
  std::vector<std::string> claimed;

  QCoro::Task<InvitePeek> peekInvite(std::string) override {
    if (peekFailure) throw BackendException(*peekFailure, std::string("fake"));
    co_return peek;
  }
  QCoro::Task<ClaimedInvite> claimInvite(std::string code) override {
    claimed.push_back(code);
    if (holdClaim) {
      auto held = *std::exchange(holdClaim, std::nullopt);
      co_await held;
    }
    if (claimFailure) throw BackendException(*claimFailure, std::string("fake"));
    co_return ClaimedInvite{"s9", "555666777", "Office PC"};
  }
};

class HostModelTest : public ::testing::Test {
protected:
  FakeClock clock;
  FakeRequests requests;
  testing::FakeSessionBackend sessions;
  testing::FakePeerBridge bridge;
  FakeClaims claims;
  std::vector<std::shared_ptr<testing::FakeSignalingChannel>> channels;
  std::optional<std::string> blocker;
  bool viewing = false;
  std::optional<SessionMode> unattended;
  bool withClaims = true;
  std::optional<FilesSupport> files;
  std::shared_ptr<HostSessionModel> model;

  void SetUp() override { model = make(); }

  std::shared_ptr<HostSessionModel> make() {
    HostCollaborators c;
    c.requests = &requests;
    c.sessions = &sessions;
    c.inviteClaims = withClaims ? &claims : nullptr;
    c.bridge = &bridge;
    c.openSignaling = [this](const std::string&) {
      channels.push_back(std::make_shared<testing::FakeSignalingChannel>());
      return channels.back();
    };
    c.iceResolver = []() -> QCoro::Task<IceConfig> {
      co_return IceConfig({IceServer{{"stun:127.0.0.1:3478"}, {}, {}}}, false);
    };
    c.acceptBlocker = [this] { return blocker; };
    c.viewing = [this] { return viewing; };
    c.unattendedMode = [this] { return unattended; };
    c.platform = QuelmaPlatform::windows;
    c.clock = &clock;
    c.files = files;
    auto created = HostSessionModel::create(std::move(c));
    created->attach("dev-a");
    return created;
  }

  ConnectionRequest request(std::string id, Duration expiresIn = 300s) {
    ConnectionRequest r;
    r.id = std::move(id);
    r.requesterDeviceId = "dev-b";
    r.requesterComputerId = "123456789";
    r.targetDeviceId = "dev-a";
    r.createdAt = clock.wallNow();
    r.expiresAt = clock.wallNow() + std::chrono::duration_cast<WallTime::duration>(expiresIn);
    r.requesterAccountId = "acct-b";
    return r;
  }
  Session session(std::string id, SessionMode mode = SessionMode::control,
                  SessionStatus status = SessionStatus::connecting) {
    Session s;
    s.id = std::move(id);
    s.requestId = "r1";
    s.controllerDeviceId = "dev-b";
    s.controllerAccountId = "acct-b";
    s.status = status;
    s.mode = mode;
    s.createdAt = clock.wallNow();
    return s;
  }
  void deliver(const ConnectionRequest& r) { requests.incoming.add(r); }
  // Shows r1, accepts it and brings the session to active.
  void runSession(SessionMode mode = SessionMode::control, std::string requestId = "r1") {
    deliver(request(requestId));
    requests.answer = session("s1", mode);
    spawn(model->accept());
    auto row = session("s1", mode, SessionStatus::active);
    sessions.pushRow(row);
    ASSERT_TRUE(std::holds_alternative<HostActive>(model->state()));
  }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(model->state());
  }
};

TEST_F(HostModelTest, ShowsAPendingRequestForAtMostAMinuteThenExpires) {
  deliver(request("r1", 5min));
  ASSERT_TRUE(is<HostIncoming>());
  EXPECT_EQ(std::get<HostIncoming>(model->state()).timeLeft, 60s);
  clock.advance(60s);
  EXPECT_TRUE(is<HostIdle>());
  EXPECT_EQ(model->notice(), "The request expired.");
  deliver(request("r1", 5min));  // the same row again: closed
  EXPECT_TRUE(is<HostIdle>());
  // Another device's request and an already expired one are ignored.
  auto other = request("r2");
  other.targetDeviceId = "dev-x";
  deliver(other);
  deliver(request("r3", -1s));
  EXPECT_TRUE(is<HostIdle>());
  EXPECT_TRUE(requests.responses.empty());
}

TEST_F(HostModelTest, CancelledOrExpiredShownRequestGoesIdleWithItsNotice) {
  for (auto [status, notice] : {std::pair{RequestStatus::cancelled, "The other device cancelled the request."},
                                std::pair{RequestStatus::expired, "The request expired."}}) {
    auto r = request("r-" + std::string(requestStatusName(status)));
    deliver(r);
    ASSERT_TRUE(is<HostIncoming>());
    r.status = status;
    deliver(r);
    EXPECT_TRUE(is<HostIdle>());
    EXPECT_EQ(model->notice(), notice);
  }
}

TEST_F(HostModelTest, DeclinesAsBusyWithoutAsking) {
  // A request is shown: the next one is declined, the shown one stays.
  deliver(request("r1"));
  deliver(request("r2"));
  EXPECT_EQ(requests.busyDeclines(), std::vector<std::string>{"r2"});
  EXPECT_EQ(std::get<HostIncoming>(model->state()).request.id, "r1");

  // This computer is itself viewing another.
  spawn(model->reject());
  viewing = true;
  deliver(request("r3"));
  EXPECT_TRUE(is<HostIdle>());
  EXPECT_EQ(requests.busyDeclines(), (std::vector<std::string>{"r2", "r3"}));

  // A session runs: another viewer's request is declined.
  viewing = false;
  runSession(SessionMode::control, "r5");
  auto other = request("r4");
  other.requesterDeviceId = "dev-c";
  other.requesterAccountId = "acct-c";
  deliver(other);
  EXPECT_EQ(requests.busyDeclines(), (std::vector<std::string>{"r2", "r3", "r4"}));
  EXPECT_TRUE(is<HostActive>());
}

TEST_F(HostModelTest, AcceptGrantsTheLowerModeAndRunsTheSession) {
  struct Case {
    SessionMode requested;
    std::optional<SessionMode> chosen;
    bool invite;
    SessionMode granted;
  };
  const Case cases[] = {
      {SessionMode::control, std::nullopt, false, SessionMode::control},
      {SessionMode::control, SessionMode::view, false, SessionMode::view},
      {SessionMode::view, SessionMode::control, false, SessionMode::view},
      {SessionMode::control, SessionMode::view, true, SessionMode::control},
  };
  int n = 0;
  // The mode screens read is the session's from the first notification on.
  std::vector<SessionMode> seen;
  auto listening = model->addListener([&] {
    if (is<HostConnecting>()) seen.push_back(model->mode());
  });
  for (const auto& c : cases) {
    auto r = request("r" + std::to_string(++n));
    r.requestedMode = c.requested;
    if (c.invite) r.inviteId = "inv";
    deliver(r);
    requests.answer = session("s" + std::to_string(n), c.granted);
    seen.clear();
    spawn(model->accept(c.chosen));
    EXPECT_EQ(requests.responses.back().options.mode, c.granted) << n;
    ASSERT_TRUE(is<HostConnecting>()) << n;
    EXPECT_EQ(model->mode(), c.granted);
    EXPECT_EQ(seen, std::vector<SessionMode>{c.granted}) << n;
    EXPECT_EQ(bridge.created.back().role, PeerRole::host);
    model->stop();
    EXPECT_TRUE(is<HostIdle>());
  }
}

TEST_F(HostModelTest, AcceptWithoutASessionOrWithAFailureGoesIdle) {
  deliver(request("r1"));
  spawn(model->accept());
  EXPECT_EQ(model->notice(), "Could not start the session.");

  auto viaInvite = request("r2");
  viaInvite.inviteId = "inv";
  deliver(viaInvite);
  spawn(model->accept());
  EXPECT_EQ(model->notice(), "The link was closed.");

  deliver(request("r3"));
  requests.acceptFailure = BackendFailure::expired;
  spawn(model->accept());
  EXPECT_TRUE(is<HostIdle>());
  EXPECT_EQ(model->notice(), messageFor(BackendFailure::expired));
}

TEST_F(HostModelTest, AnAcceptBlockerKeepsTheDialogAndStopsAutomaticAnswers) {
  blocker = "Update Quelma before accepting connections.";
  deliver(request("r1"));
  spawn(model->accept());
  EXPECT_TRUE(is<HostIncoming>());
  EXPECT_EQ(model->notice(), blocker);
  EXPECT_TRUE(requests.responses.empty());

  spawn(model->reject());
  unattended = SessionMode::control;
  auto r = request("r2");
  r.unattended = true;
  deliver(r);
  EXPECT_TRUE(is<HostIncoming>());           // shown, not accepted on its own
  EXPECT_EQ(requests.responses.size(), 1u);  // only the reject
}

TEST_F(HostModelTest, AnAnswerThatArrivesAfterTheStateChangedAbandonsTheSession) {
  deliver(request("r1"));
  requests.answer = session("s1");
  requests.hold = Completer<void>();
  auto held = *requests.hold;
  spawn(model->accept());
  spawn(model->reject());
  held.complete();
  EXPECT_TRUE(is<HostIdle>());
  ASSERT_EQ(sessions.ended.size(), 1u);
  EXPECT_EQ(sessions.ended[0], (std::pair<std::string, std::string>{"s1", "user"}));
}

TEST_F(HostModelTest, RefusesASessionThatCameBackInControlWhenViewWasGranted) {
  auto r = request("r1");
  r.requestedMode = SessionMode::view;
  deliver(r);
  requests.answer = session("s1", SessionMode::control);
  spawn(model->accept());
  EXPECT_TRUE(is<HostIdle>());
  EXPECT_EQ(model->notice(), "Could not start the session as view only.");
  EXPECT_EQ(sessions.ended.back(), (std::pair<std::string, std::string>{"s1", "host_revoked"}));
  EXPECT_TRUE(bridge.created.empty());
}

TEST_F(HostModelTest, AnAcceptBlockerRefusesSharingThroughAnInviteToo) {
  blocker = "Update Quelma before accepting connections.";
  ASSERT_TRUE(model->openPeekedInvite("ABCDEFGHJK", claims.peek));
  spawn(model->shareInvite());
  ASSERT_TRUE(is<HostInvited>());
  EXPECT_FALSE(std::get<HostInvited>(model->state()).claiming);
  EXPECT_EQ(model->notice(), blocker);
  EXPECT_TRUE(claims.claimed.empty());
}

TEST_F(HostModelTest, ARejectedRequestSentAgainIsIgnored) {
  deliver(request("r1"));
  spawn(model->reject());
  EXPECT_TRUE(is<HostIdle>());
  EXPECT_FALSE(model->notice());
  ASSERT_EQ(requests.responses.size(), 1u);
  EXPECT_FALSE(requests.responses[0].accept);
  EXPECT_FALSE(requests.responses[0].options.busy);
  deliver(request("r1"));
  EXPECT_TRUE(is<HostIdle>());
  EXPECT_EQ(requests.responses.size(), 1u);
}

TEST_F(HostModelTest, UnattendedRequestsAreAcceptedInTheLowerMode) {
  struct Case {
    SessionMode allowed;
    SessionMode requested;
    SessionMode granted;
  };
  const Case cases[] = {{SessionMode::control, SessionMode::control, SessionMode::control},
                        {SessionMode::view, SessionMode::control, SessionMode::view},
                        {SessionMode::control, SessionMode::view, SessionMode::view}};
  int n = 0;
  for (const auto& c : cases) {
    unattended = c.allowed;
    auto r = request("u" + std::to_string(++n));
    r.unattended = true;
    r.requestedMode = c.requested;
    r.requesterAccountName = "  Bob  ";
    requests.answer = session("s" + std::to_string(n), c.granted);
    deliver(r);
    ASSERT_TRUE(is<HostConnecting>()) << n;
    EXPECT_EQ(requests.responses.back().options.mode, c.granted);
    EXPECT_EQ(model->activeNote(), "Bob connected with your unattended password.");
    model->stop();
  }
  // Unattended access off: the request is shown.
  unattended.reset();
  auto r = request("u9");
  r.unattended = true;
  deliver(r);
  EXPECT_TRUE(is<HostIncoming>());
}

TEST_F(HostModelTest, AFailedUnattendedAcceptShowsTheRequestUnlessItIsGone) {
  unattended = SessionMode::control;
  for (auto [failure, shown] :
       {std::pair{BackendFailure::notPending, false}, std::pair{BackendFailure::network, true}}) {
    requests.acceptFailure = failure;
    auto r = request(std::string(backendFailureName(failure)));
    r.unattended = true;
    deliver(r);
    EXPECT_EQ(is<HostIncoming>(), shown) << backendFailureName(failure);
    spawn(model->reject());
  }
}

TEST_F(HostModelTest, AReconnectWithinTwoMinutesIsAcceptedWithoutAsking) {
  runSession();
  // The link drops and does not come back within the grace.
  bridge.publish(ConnectionStateEvent{PeerConnectionState::connected});
  bridge.publish(ConnectionStateEvent{PeerConnectionState::disconnected});
  clock.advance(10s);
  ASSERT_TRUE(is<HostIdle>());
  EXPECT_EQ(model->notice(), "Connection lost.");
  EXPECT_EQ(sessions.ended.back(), (std::pair<std::string, std::string>{"s1", "network_lost"}));

  clock.advance(60s);
  auto again = request("r2");
  again.requesterAccountName = "Bob";
  requests.answer = session("s1");
  deliver(again);
  ASSERT_TRUE(is<HostConnecting>());
  EXPECT_TRUE(requests.responses.back().accept);
  EXPECT_EQ(requests.responses.back().options.resumeSessionId, "s1");
  EXPECT_EQ(requests.responses.back().options.mode, SessionMode::control);
  EXPECT_EQ(model->activeNote(), "Bob reconnected");
}

TEST_F(HostModelTest, AReconnectAfterTwoMinutesOrFromAnotherDeviceIsAsked) {
  int n = 0;
  for (auto [wait, device] :
       {std::pair{std::chrono::seconds(180), "dev-b"}, std::pair{std::chrono::seconds(5), "dev-z"}}) {
    runSession(SessionMode::control, "first-" + std::to_string(++n));
    bridge.publish(ConnectionStateEvent{PeerConnectionState::failed});
    ASSERT_TRUE(is<HostIdle>());
    clock.advance(wait);
    auto again = request(std::string("again-") + device);
    again.requesterDeviceId = device;
    deliver(again);
    EXPECT_TRUE(is<HostIncoming>()) << device;
    spawn(model->reject());
  }
}

TEST_F(HostModelTest, TheSameViewerRequestingDuringASessionResumesIt) {
  runSession();
  clock.advance(5s);
  auto again = request("r2");
  requests.answer = session("s1");
  deliver(again);
  EXPECT_EQ(channels[0]->count("bye"), 1u);
  EXPECT_EQ(sessions.ended.back(), (std::pair<std::string, std::string>{"s1", "network_lost"}));
  ASSERT_TRUE(is<HostConnecting>());
  EXPECT_EQ(requests.responses.back().id, "r2");
  EXPECT_EQ(requests.responses.back().options.resumeSessionId, "s1");
  EXPECT_EQ(model->activeNote(), "Computer 123 456 789 reconnected");
}

TEST_F(HostModelTest, StopSendsByeAndEndsTheSessionWithoutANotice) {
  runSession();
  model->stop();
  EXPECT_TRUE(is<HostIdle>());
  EXPECT_FALSE(model->notice());
  EXPECT_EQ(channels[0]->count("bye"), 1u);
  EXPECT_EQ(sessions.ended.back(), (std::pair<std::string, std::string>{"s1", "host_revoked"}));
  // host_revoked does not allow an automatic reconnect.
  deliver(request("r2"));
  EXPECT_TRUE(is<HostIncoming>());
}

TEST_F(HostModelTest, AByeFromTheControllerEndsHereWithoutEndingTheBackendSession) {
  runSession();
  channels[0]->deliver(ByeSignal{"user"});
  EXPECT_TRUE(is<HostIdle>());
  EXPECT_TRUE(model->notice().has_value());
  EXPECT_TRUE(sessions.ended.empty());
}

TEST_F(HostModelTest, SwitchToViewOnlySendsOneModeChange) {
  runSession();
  model->switchToViewOnly();
  model->switchToViewOnly();
  EXPECT_EQ(model->mode(), SessionMode::view);
  EXPECT_EQ(bridge.inputModes, std::vector<SessionMode>{SessionMode::view});
  ASSERT_EQ(sessions.modeChanges.size(), 1u);
  EXPECT_EQ(sessions.modeChanges[0].second, SessionMode::view);
  // A later row in control does not raise it again.
  sessions.pushRow(session("s1", SessionMode::control, SessionStatus::active));
  EXPECT_EQ(model->mode(), SessionMode::view);
}

// A copy over the message size the viewer's channel takes cannot go: the host's person is told.
TEST_F(HostModelTest, ACopyTooLargeForTheViewerIsToldOnTheActiveCard) {
  runSession();
  EXPECT_EQ(model->activeNote(), std::nullopt);
  bridge.publish(ClipboardNotSentEvent{98000, 65536});
  EXPECT_EQ(model->activeNote(),
            "Your copy (98 KB) is too large to reach the viewer, who takes 66 KB at most. Copy less at a time.");
}

TEST_F(HostModelTest, OneFileEnginePerSessionWithAnInboxOpenOnlyInControl) {
  QTemporaryDir downloads;
  files = FilesSupport{[]() -> QCoro::Task<std::string> { co_return "  Desk  "; }, std::make_shared<LocalFileSource>(),
                       DownloadsFileSaver::create(downloads.path().toStdString(), DownloadMark::none)};
  model = make();
  runSession();
  auto channel = std::make_shared<testing::MemoryFilesChannel>(clock);
  bridge.openFilesChannel(channel);
  ASSERT_TRUE(model->fileTransfers());
  EXPECT_EQ(channel->sentMessages().at(0), FilesMessage(HelloMessage{true, 65536, "Desk", 1}));
  auto second = std::make_shared<testing::MemoryFilesChannel>(clock);
  bridge.openFilesChannel(second);
  EXPECT_TRUE(second->isClosed());

  channel->receiveMessage(HelloMessage{true, 65536, "Viewer", 1});
  model->switchToViewOnly();
  EXPECT_EQ(channel->sentMessages().back(), FilesMessage(InboxMessage{false}));

  const auto engine = model->fileTransfers();
  model->stop();
  EXPECT_FALSE(model->fileTransfers());
  EXPECT_TRUE(engine->ended());
}

TEST_F(HostModelTest, WithoutFileSupportAFilesChannelIsClosed) {
  runSession();
  auto channel = std::make_shared<testing::MemoryFilesChannel>(clock);
  bridge.openFilesChannel(channel);
  EXPECT_TRUE(channel->isClosed());
  EXPECT_FALSE(model->fileTransfers());
}

TEST_F(HostModelTest, TheClosedSetKeepsTheNewestTwenty) {
  for (int i = 0; i < 21; ++i) {
    deliver(request("c" + std::to_string(i)));
    spawn(model->reject());
  }
  deliver(request("c0"));  // pushed out: asked again
  EXPECT_TRUE(is<HostIncoming>());
  spawn(model->reject());
  deliver(request("c20"));
  EXPECT_TRUE(is<HostIdle>());
}

TEST_F(HostModelTest, AnOpenedInviteIsLookedUpClaimedAndStarted) {
  EXPECT_TRUE(model->openInvite("ABCDEFGHJK"));
  const auto& invited = std::get<HostInvited>(model->state());
  EXPECT_EQ(invited.controllerName, "Office PC");
  EXPECT_EQ(invited.creatorAccountName, "Ann");
  EXPECT_TRUE(model->openInvite("ABCDEFGHJK"));  // the same code: nothing changes

  sessions.sessions["s9"] = session("s9");
  spawn(model->shareInvite());
  ASSERT_TRUE(is<HostConnecting>());
  EXPECT_EQ(std::get<HostConnecting>(model->state()).peerName, "Office PC");
  EXPECT_EQ(std::get<HostConnecting>(model->state()).requesterComputerId, "555666777");
  // Busy now: another invite is refused.
  EXPECT_FALSE(model->openInvite("ZZZZZZZZZZ"));
}

TEST_F(HostModelTest, InviteRefusalsAndClaimFailures) {
  viewing = true;
  EXPECT_FALSE(model->openInvite("ABCDEFGHJK"));
  EXPECT_EQ(model->notice(), "This PC is already in a session.");  // not a link that vanishes
  viewing = false;

  struct Case {
    BackendFailure failure;
    std::string notice;
  };
  const Case cases[] = {{BackendFailure::linkUsed, "This link has expired or was already used."},
                        {BackendFailure::network, messageFor(BackendFailure::network)},
                        {BackendFailure::rateLimited, messageFor(BackendFailure::rateLimited)}};
  for (const auto& c : cases) {
    claims.claimFailure = c.failure;
    ASSERT_TRUE(model->openPeekedInvite("ABCDEFGHJK", claims.peek));
    spawn(model->shareInvite());
    EXPECT_TRUE(is<HostIdle>());
    EXPECT_EQ(model->notice(), c.notice);
  }

  claims.claimFailure.reset();
  claims.peekFailure = BackendFailure::notAvailable;
  model->openInvite("ABCDEFGHJK");
  EXPECT_EQ(model->notice(), "This link has expired or was already used.");

  // Cancelled while claiming: the claimed session is abandoned.
  claims.peekFailure.reset();
  model->openInvite("ABCDEFGHJK");
  claims.holdClaim = Completer<void>();
  auto held = *claims.holdClaim;
  spawn(model->shareInvite());
  EXPECT_FALSE(model->openInvite("OTHERCODE1"));  // claiming: another code is refused
  model->cancelInvite();
  held.complete();
  EXPECT_TRUE(is<HostIdle>());
  EXPECT_EQ(sessions.ended.back(), (std::pair<std::string, std::string>{"s9", "user"}));
}

TEST_F(HostModelTest, WithoutAClaimRepositoryInvitesAreRefused) {
  withClaims = false;
  model = make();
  EXPECT_FALSE(model->openInvite("ABCDEFGHJK"));
}

}  // namespace
}  // namespace quelma
