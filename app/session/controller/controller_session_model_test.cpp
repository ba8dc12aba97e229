#include "app/session/controller/controller_session_model.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/base/tasks.h"
#include "app/base/testing/fake_clock.h"
#include "app/protocol/transfer_id.h"
#include "app/session/files/testing/memory_files_channel.h"
#include "app/session/flow/testing/flow_fakes.h"
#include "app/session/watch/testing/fake_session_backend.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

class FakeRequestBackend : public RequestBackend {
public:
  std::optional<ConnectionRequest> next;
  std::optional<BackendFailure> requestFailure;
  std::optional<BackendFailure> cancelFailure;
  std::vector<std::string> requested;
  std::vector<std::string> cancelled;
  std::map<std::string, StreamController<ConnectionRequest>> watches;

  QCoro::Task<std::optional<ConnectionRequest>> requestConnection(std::string computerId) override {
    requested.push_back(computerId);
    if (requestFailure) throw BackendException(*requestFailure, std::string("fake"));
    co_return next;
  }
  QCoro::Task<std::optional<Session>> respondToRequest(std::string, bool, RespondOptions) override {
    co_return std::nullopt;
  }
  QCoro::Task<void> cancelRequest(std::string requestId) override {
    cancelled.push_back(requestId);
    if (cancelFailure) throw BackendException(*cancelFailure, std::string("fake"));
    co_return;
  }
  SingleStream<ConnectionRequest> watchIncoming(std::string) override {
    return StreamController<ConnectionRequest>().stream();
  }
  SingleStream<ConnectionRequest> watchRequest(std::string requestId) override {
    return watches.insert_or_assign(requestId, StreamController<ConnectionRequest>()).first->second.stream();
  }
};

class FakeUnattended : public UnattendedBackend {
public:
  std::optional<UnattendedFailureKind> failure;
  std::optional<ConnectionRequest> next;
  std::vector<std::pair<std::string, std::string>> asked;

  QCoro::Task<UnattendedStatus> status() override { co_return UnattendedStatus{}; }
  QCoro::Task<UnattendedStatus> enable(std::string, SessionMode) override { co_return UnattendedStatus{true}; }
  QCoro::Task<UnattendedStatus> disable() override { co_return UnattendedStatus{}; }
  QCoro::Task<ConnectionRequest> requestConnection(std::string computerId, std::string password) override {
    asked.emplace_back(computerId, password);
    if (failure) throw UnattendedFailure(*failure, "fake");
    co_return *next;
  }
};

class FakeShareLinks : public ShareLinkBackend {
public:
  std::optional<BackendFailure> failure;
  std::optional<ConnectionRequest> next;
  std::vector<std::string> claimed;

  QCoro::Task<ShareLink> createShareLink(SessionMode) override { throw std::logic_error("not used here"); }
  QCoro::Task<void> revokeShareLink(std::string) override { co_return; }
  QCoro::Task<std::optional<ShareLinkRow>> shareLinkById(std::string) override { co_return std::nullopt; }
  SingleStream<ShareLinkRow> watchShareLink(std::string) override { return StreamController<ShareLinkRow>().stream(); }
  QCoro::Task<ShareLinkPeek> peekShareLink(std::string) override { co_return ShareLinkPeek{}; }
  QCoro::Task<ConnectionRequest> claimShareLink(std::string code) override {
    claimed.push_back(code);
    if (failure) throw BackendException(*failure, std::string("fake"));
    co_return ConnectionRequest(*next);
  }
};

class ControllerModelTest : public ::testing::Test {
protected:
  FakeClock clock;
  FakeRequestBackend requests;
  testing::FakeSessionBackend sessions;
  testing::FakePeerBridge bridge;
  std::shared_ptr<testing::FakeSignalingChannel> channel = std::make_shared<testing::FakeSignalingChannel>();
  bool hostBusy = false;
  std::optional<std::string> ownId;
  FakeUnattended unattended;
  FakeShareLinks shareLinks;
  std::shared_ptr<ControllerSessionModel> model = ControllerSessionModel::create(
      ControllerCollaborators{&requests,
                              &sessions,
                              &bridge,
                              [this](const std::string&) { return channel; },
                              []() -> QCoro::Task<IceConfig> {
                                co_return IceConfig({IceServer{{"stun:127.0.0.1:3478"}, {}, {}}}, false);
                              },
                              [this] { return hostBusy; },
                              nullptr,
                              QuelmaPlatform::windows,
                              &clock,
                              &unattended,
                              std::nullopt,
                              &shareLinks,
                              {},
                              [this] { return ownId; }});

  ConnectionRequest request(Duration expiresIn = 300s) {
    ConnectionRequest r;
    r.id = "r1";
    r.expiresAt = clock.wallNow() + std::chrono::duration_cast<WallTime::duration>(expiresIn);
    return r;
  }
  Session session(SessionStatus status, SessionMode mode = SessionMode::control) {
    Session s;
    s.id = "s1";
    s.requestId = "r1";
    s.status = status;
    s.mode = mode;
    return s;
  }
  void accept(ConnectionRequest r) {
    sessions.sessions["s1"] = session(SessionStatus::connecting);
    sessions.sessionOfRequest["r1"] = "s1";
    r.status = RequestStatus::accepted;
    requests.watches["r1"].add(r);
  }
};

TEST_F(ControllerModelTest, RefusesToConnectWhileSharingOrWithABadId) {
  hostBusy = true;
  spawn(model->connect("123456789"));
  EXPECT_EQ(model->notice(), "This PC is already in a session.");
  hostBusy = false;
  spawn(model->connect("12345678"));
  EXPECT_EQ(model->notice(), "Enter a 9-digit Computer ID.");
  EXPECT_TRUE(requests.requested.empty());
  ownId = "123456789";
  spawn(model->connect("123 456 789"));
  EXPECT_EQ(model->notice(), "That is this PC's own Computer ID. Enter the other computer's ID.");
  EXPECT_TRUE(requests.requested.empty());
  ownId.reset();
  requests.next = request();
  spawn(model->connect("123 456 789"));
  EXPECT_EQ(requests.requested, std::vector<std::string>{"123456789"});
  const auto* waiting = std::get_if<ControllerWaiting>(&model->state());
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->timeLeft, 60s);
}

TEST_F(ControllerModelTest, APasswordGoesThroughUnattendedAccess) {
  unattended.failure = UnattendedFailureKind::refused;
  spawn(model->connect("123 456 789", "secret-pass"));
  EXPECT_TRUE(std::holds_alternative<ControllerIdle>(model->state()));
  EXPECT_EQ(model->notice(), "That password didn\u2019t work for this computer.");
  EXPECT_EQ(unattended.asked, (std::vector<std::pair<std::string, std::string>>{{"123456789", "secret-pass"}}));
  EXPECT_TRUE(requests.requested.empty());

  unattended.failure.reset();
  unattended.next = request();
  spawn(model->connect("123456789", "secret-pass"));
  EXPECT_TRUE(std::holds_alternative<ControllerWaiting>(model->state()));
  EXPECT_TRUE(requests.requested.empty());
  spawn(model->cancel());

  // An empty password is an ordinary request.
  requests.next = request();
  spawn(model->connect("123456789", ""));
  EXPECT_EQ(requests.requested.size(), 1u);
}

TEST_F(ControllerModelTest, AnAccountRefusalAsksForTheAccountAndKeepsThePasswordForTheRetry) {
  std::vector<std::pair<std::string, std::optional<std::string>>> asked;
  model->accountRequiredAction = [&](const std::string& id, const std::optional<std::string>& password) {
    asked.emplace_back(id, password);
  };
  unattended.failure = UnattendedFailureKind::accountRequired;
  spawn(model->connect("123 456 789", "secret-pass"));
  requests.requestFailure = BackendFailure::accountRequired;
  spawn(model->connect("123456789"));
  EXPECT_EQ(model->notice(), "Log in to view or control another computer.");
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"123456789", "secret-pass"},
                                                                                    {"123456789", std::nullopt}}));
}

TEST_F(ControllerModelTest, HostAnswers) {
  struct Case {
    std::function<void(ConnectionRequest&)> change;
    std::optional<std::string> notice;
  };
  const std::vector<Case> cases = {
      {[](ConnectionRequest& r) { r.status = RequestStatus::rejected, r.declinedBusy = true; },
       "Computer 123 456 789 is busy right now."},
      {[](ConnectionRequest& r) { r.status = RequestStatus::rejected; }, "Computer 123 456 789 didn't allow this."},
      {[](ConnectionRequest& r) { r.status = RequestStatus::cancelled; }, std::nullopt},
      {[](ConnectionRequest& r) { r.status = RequestStatus::expired; }, "No answer from Computer 123 456 789."},
  };
  for (const auto& c : cases) {
    requests.next = request();
    spawn(model->connect("123456789"));
    auto row = request();
    c.change(row);
    requests.watches["r1"].add(row);
    EXPECT_TRUE(std::holds_alternative<ControllerIdle>(model->state()));
    EXPECT_EQ(model->notice(), c.notice);
  }
}

TEST_F(ControllerModelTest, AShareLinkIsRefusedLikeConnectAndItsFailuresShowTheLinkNotice) {
  hostBusy = true;
  spawn(model->openShareLink("k3m9p2xq7r"));
  EXPECT_EQ(model->notice(), "This PC is already in a session.");
  hostBusy = false;
  spawn(model->openShareLink("K3M9P2XQ7R"));
  EXPECT_EQ(model->notice(), "This link has expired or was already used.");
  EXPECT_TRUE(shareLinks.claimed.empty());

  const std::vector<std::pair<BackendFailure, std::string>> cases{
      {BackendFailure::linkInUse, "Someone else is using this link right now. Try again in a minute."},
      {BackendFailure::linkUsed, "This link has expired or was already used."},
      {BackendFailure::hostOffline, "The other computer's computer is offline."},
      {BackendFailure::network, "No connection to the Quelma server."},
      {BackendFailure::rateLimited, "Too many requests. Wait a minute and try again."}};
  for (const auto& [failure, notice] : cases) {
    shareLinks.failure = failure;
    spawn(model->openShareLink("k3m9p2xq7r"));
    EXPECT_TRUE(std::holds_alternative<ControllerIdle>(model->state()));
    EXPECT_EQ(model->notice(), notice);
  }
  // Nothing is asked of the requests repository: the claim made the request.
  EXPECT_TRUE(requests.requested.empty());
}

TEST_F(ControllerModelTest, AShareLinkRequestIsWaitedOnLikeOneMadeWithAnId) {
  shareLinks.next = request();
  spawn(model->openShareLink("k3m9p2xq7r"));
  const auto* waiting = std::get_if<ControllerWaiting>(&model->state());
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->computerId, "");
  auto row = request();
  row.status = RequestStatus::rejected;
  requests.watches["r1"].add(row);
  EXPECT_EQ(model->notice(), "The other computer didn't allow this.");

  spawn(model->openShareLink("k3m9p2xq7r"));
  clock.advance(60s);
  EXPECT_EQ(model->notice(), "No answer from the other computer.");

  spawn(model->openShareLink("k3m9p2xq7r"));
  accept(request());
  const auto* connecting = std::get_if<ControllerConnecting>(&model->state());
  ASSERT_TRUE(connecting);
  EXPECT_EQ(connecting->computerId, std::nullopt);
  EXPECT_FALSE(model->viewOnly());
  model->disconnect();
}

TEST_F(ControllerModelTest, ExpiredRequestGivesUpAtOnceAndALateAcceptIsEnded) {
  requests.next = request(-1s);
  requests.cancelFailure = BackendFailure::notPending;
  sessions.sessions["s1"] = session(SessionStatus::connecting);
  sessions.sessionOfRequest["r1"] = "s1";
  spawn(model->connect("123456789"));
  EXPECT_TRUE(std::holds_alternative<ControllerIdle>(model->state()));
  EXPECT_EQ(model->notice(), "No answer from Computer 123 456 789.");
  EXPECT_EQ(requests.cancelled, std::vector<std::string>{"r1"});
  ASSERT_EQ(sessions.ended.size(), 1u);
  EXPECT_EQ(sessions.ended[0].second, "user");
}

TEST_F(ControllerModelTest, WaitingGivesUpAfterTheTimeLeft) {
  requests.next = request(20s);
  spawn(model->connect("123456789"));
  clock.advance(19s);
  EXPECT_TRUE(std::holds_alternative<ControllerWaiting>(model->state()));
  clock.advance(1s);
  EXPECT_EQ(model->notice(), "No answer from Computer 123 456 789.");
  EXPECT_EQ(requests.cancelled.size(), 1u);
}

TEST_F(ControllerModelTest, AcceptedSessionRunsUntilTheHostSaysBye) {
  requests.next = request();
  spawn(model->connect("123456789"));
  accept(request());
  ASSERT_TRUE(std::holds_alternative<ControllerConnecting>(model->state()));
  EXPECT_EQ(channel->count("ready"), 1u);
  sessions.pushRow(session(SessionStatus::active));
  ASSERT_TRUE(std::holds_alternative<ControllerActive>(model->state()));
  EXPECT_FALSE(model->viewOnly());
  EXPECT_EQ(model->hostLabel(), "Computer 123 456 789");

  sessions.pushRow(session(SessionStatus::active, SessionMode::view));
  EXPECT_TRUE(model->viewOnly());
  EXPECT_EQ(model->viewOnlyNote(), "Computer 123 456 789 switched you to view only.");

  channel->deliver(ByeSignal{"host_revoked"});
  EXPECT_TRUE(std::holds_alternative<ControllerIdle>(model->state()));
  EXPECT_EQ(model->notice(), "Computer 123 456 789 ended the session.");
  EXPECT_EQ(model->viewOnlyNote(), std::nullopt);
  EXPECT_FALSE(sessions.watching("s1"));
}

TEST_F(ControllerModelTest, DisconnectSaysByeAndEndsTheSessionWithoutANotice) {
  requests.next = request();
  spawn(model->connect("123456789"));
  accept(request());
  model->disconnect();
  EXPECT_EQ(channel->count("bye"), 1u);
  EXPECT_TRUE(std::holds_alternative<ControllerIdle>(model->state()));
  EXPECT_EQ(model->notice(), std::nullopt);
  ASSERT_EQ(sessions.ended.size(), 1u);
  EXPECT_EQ(sessions.ended[0].second, "user");
}

TEST_F(ControllerModelTest, TheFilesChannelGetsOneEngineWithAnOpenInboxUntilTheSessionEnds) {
  QTemporaryDir downloads;
  model = ControllerSessionModel::create(ControllerCollaborators{
      &requests, &sessions, &bridge, [this](const std::string&) { return channel; },
      []() -> QCoro::Task<IceConfig> {
        co_return IceConfig({IceServer{{"stun:127.0.0.1:3478"}, {}, {}}}, false);
      },
      [this] { return hostBusy; }, nullptr, QuelmaPlatform::windows, &clock, &unattended,
      FilesSupport{[]() -> QCoro::Task<std::string> { throw std::runtime_error("no name"); },
                   std::make_shared<LocalFileSource>(),
                   DownloadsFileSaver::create(downloads.path().toStdString(), DownloadMark::none)}});
  requests.next = request();
  spawn(model->connect("123456789"));
  accept(request());
  auto files = std::make_shared<testing::MemoryFilesChannel>(clock);
  bridge.openFilesChannel(files);
  ASSERT_TRUE(model->fileTransfers());
  // The name falls back to the platform's; the controller always takes files.
  EXPECT_EQ(files->sentMessages().at(0), FilesMessage(HelloMessage{true, 65536, "Windows PC", 1}));
  auto second = std::make_shared<testing::MemoryFilesChannel>(clock);
  bridge.openFilesChannel(second);
  EXPECT_TRUE(second->isClosed());
  const auto engine = model->fileTransfers();
  model->disconnect();
  EXPECT_FALSE(model->fileTransfers());
  EXPECT_TRUE(engine->ended());
}

// Files from the host land only while the person has the session in front of them.
TEST_F(ControllerModelTest, TheInboxIsOpenOnlyWhileTheSessionIsInFront) {
  QTemporaryDir downloads;
  bool inFront = false;
  ControllerCollaborators c{
      &requests,
      &sessions,
      &bridge,
      [this](const std::string&) { return channel; },
      []() -> QCoro::Task<IceConfig> {
        co_return IceConfig({IceServer{{"stun:127.0.0.1:3478"}, {}, {}}}, false);
      },
      [this] { return hostBusy; },
      nullptr,
      QuelmaPlatform::windows,
      &clock,
      &unattended,
      FilesSupport{[]() -> QCoro::Task<std::string> { co_return "Desk"; }, std::make_shared<LocalFileSource>(),
                   DownloadsFileSaver::create(downloads.path().toStdString(), DownloadMark::none)}};
  c.inboxOpen = [&] { return inFront; };
  model = ControllerSessionModel::create(std::move(c));
  requests.next = request();
  spawn(model->connect("123456789"));
  accept(request());
  auto files = std::make_shared<testing::MemoryFilesChannel>(clock);
  bridge.openFilesChannel(files);
  files->receiveMessage(HelloMessage{true, 65536, "Host", 1});
  clock.runDue();
  EXPECT_EQ(files->sentMessages().at(0), FilesMessage(HelloMessage{false, 65536, "Desk", 1}));
  const std::string offered = newTransferId();
  files->receiveMessage(OfferMessage{offered, std::nullopt, "run-me.exe", 10});
  EXPECT_EQ(files->sentMessages().back(), FilesMessage(RejectMessage{offered, RejectReason::declined}));
  inFront = true;
  model->inboxChanged();
  EXPECT_EQ(files->sentMessages().back(), FilesMessage(InboxMessage{true}));
  model->disconnect();
}

TEST_F(ControllerModelTest, FlowEndWordsTheNoticeAsEndedHere) {
  requests.next = request();
  spawn(model->connect("123456789"));
  accept(request());
  bridge.publish(ConnectionStateEvent{PeerConnectionState::connected});
  bridge.publish(ConnectionStateEvent{PeerConnectionState::disconnected});
  clock.advance(10s);
  EXPECT_EQ(model->notice(), "Connection lost.");
  ASSERT_EQ(sessions.ended.size(), 1u);
  EXPECT_EQ(sessions.ended[0].second, "network_lost");
}

TEST_F(ControllerModelTest, JoinedSessionIsViewOnlyAndDisconnectWhileJoiningTouchesNothing) {
  sessions.heldSessionById = Completer<std::optional<Session>>();
  auto held = *sessions.heldSessionById;
  spawn(model->joinSession("s1"));
  EXPECT_TRUE(std::holds_alternative<ControllerJoining>(model->state()));
  model->disconnect();
  EXPECT_TRUE(std::holds_alternative<ControllerIdle>(model->state()));
  held.complete(session(SessionStatus::connecting));
  ASSERT_EQ(sessions.ended.size(), 1u);  // the late session is abandoned
  EXPECT_EQ(sessions.ended[0].second, "user");

  sessions.sessions["s1"] = session(SessionStatus::connecting, SessionMode::control);
  // View only from the first notification on, before anything else happened in the session.
  std::vector<bool> seen;
  auto listening = model->addListener([&] {
    if (std::holds_alternative<ControllerConnecting>(model->state())) seen.push_back(model->viewOnly());
  });
  spawn(model->joinSession("s1"));
  ASSERT_TRUE(std::holds_alternative<ControllerConnecting>(model->state()));
  EXPECT_TRUE(model->viewOnly());
  EXPECT_EQ(seen, std::vector<bool>{true});
  model->disconnect();
}

}  // namespace
}  // namespace quelma
