#include "app/session/run/session_run.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/base/tasks.h"
#include "app/base/testing/fake_clock.h"
#include "app/session/files/testing/memory_files_channel.h"
#include "app/session/flow/testing/flow_fakes.h"
#include "app/session/watch/testing/fake_session_backend.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

// A sessions repository whose row watch hands over an ended row at once, as a live watch does
// when the session ended before it was watched.
class EndedBeforeWatched : public testing::FakeSessionBackend {
public:
  SingleStream<Session> watchSession(std::string sessionId) override {
    auto stream = FakeSessionBackend::watchSession(sessionId);
    Session ended;
    ended.id = sessionId;
    ended.status = SessionStatus::ended;
    ended.endReason = "viewer_left";
    rowWatches[sessionId].add(ended);
    return stream;
  }
};

class SessionRunTest : public ::testing::Test {
public:
  FakeClock clock;
  testing::FakeSessionBackend sessions;
  testing::FakePeerBridge bridge;
  std::vector<std::shared_ptr<testing::FakeSignalingChannel>> channels;
  QTemporaryDir downloads;
  std::optional<FilesSupport> files =
      FilesSupport{[]() -> QCoro::Task<std::string> { co_return "Desk"; }, std::make_shared<LocalFileSource>(),
                   DownloadsFileSaver::create(downloads.path().toStdString(), DownloadMark::none)};
  bool inboxOpen = true;
  std::vector<Session> rows;
  std::vector<SessionRunEnd> ends;
  std::vector<SessionRunChange> changes;
  std::shared_ptr<SessionRun> run;  // held as a model holds it: dropped when it ends

  Session session(SessionStatus status = SessionStatus::connecting, SessionMode mode = SessionMode::control) {
    Session s;
    s.id = "s1";
    s.status = status;
    s.mode = mode;
    return s;
  }

  SessionRunParts parts(SessionBackend& backend) {
    return SessionRunParts{&backend,
                           &bridge,
                           [this](const std::string&) {
                             channels.push_back(std::make_shared<testing::FakeSignalingChannel>());
                             return channels.back();
                           },
                           []() -> QCoro::Task<IceConfig> {
                             co_return IceConfig({IceServer{{"stun:127.0.0.1:3478"}, {}, {}}}, false);
                           },
                           nullptr,
                           QuelmaPlatform::windows,
                           &clock,
                           files};
  }

  void start(PeerRole role, SessionBackend* backend = nullptr) {
    SessionRunRole r;
    r.role = role;
    r.files.inboxOpen = [this] { return inboxOpen; };
    r.rowChanged = [this](const Session& row) { rows.push_back(row); };
    r.ended = [this](const SessionRunEnd& end) {
      ends.push_back(end);
      if (auto dropped = std::exchange(run, nullptr)) dropped->drop();
    };
    r.clipboardAllowed = [] { return true; };
    r.changed = [this](SessionRunChange what) { changes.push_back(what); };
    run = SessionRun::create(parts(backend ? *backend : sessions), std::move(r), session());
    run->start();
  }
  std::shared_ptr<testing::MemoryFilesChannel> openFiles() {
    auto channel = std::make_shared<testing::MemoryFilesChannel>(clock);
    bridge.openFilesChannel(channel);
    return channel;
  }
};

TEST_F(SessionRunTest, StartsTheWatchAndTheFlowAndDropsEverythingInOneStep) {
  start(PeerRole::host);
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_TRUE(sessions.watching("s1"));
  EXPECT_EQ(channels[0]->count("offer"), 1u);
  ASSERT_EQ(bridge.created.size(), 1u);
  EXPECT_EQ(bridge.created[0].role, PeerRole::host);

  // One engine per run, named from the support; a second channel is closed.
  auto channel = openFiles();
  ASSERT_TRUE(run->fileTransfers());
  EXPECT_EQ(channel->sentMessages().at(0), FilesMessage(HelloMessage{true, 65536, "Desk", 1}));
  EXPECT_EQ(changes, std::vector<SessionRunChange>{SessionRunChange::files});
  auto second = openFiles();
  EXPECT_TRUE(second->isClosed());

  const auto engine = run->fileTransfers();
  const auto dropped = std::exchange(run, nullptr);
  dropped->drop();
  EXPECT_EQ(channels[0]->closes, 1);
  EXPECT_EQ(bridge.closes, 1);
  EXPECT_TRUE(engine->ended());
  EXPECT_FALSE(sessions.watching("s1"));
  // Nothing of a dropped run calls back.
  channels[0]->deliver(ByeSignal{"user"});
  bridge.publish(ConnectionStateEvent{PeerConnectionState::failed});
  EXPECT_TRUE(ends.empty());
  EXPECT_TRUE(sessions.ended.empty());
}

TEST_F(SessionRunTest, EndsOnceWithTheReasonAndTheNoticeOfHowItEnded) {
  struct Case {
    const char* name;
    std::function<void(SessionRunTest&)> end;
    std::optional<std::string> notice;
    std::optional<std::string> reason;
    std::optional<std::string> rowReason;
    std::optional<std::string> backendEnd;  // the reason the backend session was ended with here
    std::size_t byes;
  };
  const std::vector<Case> cases = {
      {"the flow fails", [](SessionRunTest& t) { t.bridge.publish(ConnectionStateEvent{PeerConnectionState::failed}); },
       "Could not connect.", "connection_failed", "connection_failed", "connection_failed", 0},
      {"the peer says bye", [](SessionRunTest& t) { t.channels[0]->deliver(ByeSignal{"user"}); },
       "The other device disconnected.", "user", std::nullopt, std::nullopt, 0},
      {"the row ends",
       [](SessionRunTest& t) {
         auto row = t.session(SessionStatus::ended);
         row.endReason = "viewer_left";
         t.sessions.pushRow(row);
       },
       "The other device left.", std::nullopt, "viewer_left", std::nullopt, 0},
      {"this side leaves", [](SessionRunTest& t) { spawn(t.run->leave("host_revoked")); }, std::nullopt, "host_revoked",
       "host_revoked", "host_revoked", 1},
  };
  for (const auto& c : cases) {
    ends.clear();
    sessions.ended.clear();
    channels.clear();
    start(PeerRole::host);
    c.end(*this);
    ASSERT_EQ(ends.size(), 1u) << c.name;
    EXPECT_EQ(ends[0].notice, c.notice) << c.name;
    EXPECT_EQ(ends[0].reason, c.reason) << c.name;
    EXPECT_EQ(ends[0].rowReason, c.rowReason) << c.name;
    EXPECT_EQ(sessions.ended.empty() ? std::nullopt : std::optional(sessions.ended[0].second), c.backendEnd) << c.name;
    EXPECT_EQ(channels[0]->count("bye"), c.byes) << c.name;
    EXPECT_FALSE(run) << c.name;
  }
}

TEST_F(SessionRunTest, TheFirstReasonDecidedStaysWhenTheFlowEndsAfterALeave) {
  start(PeerRole::controller);
  auto held = run;
  spawn(held->leave("user"));
  bridge.publish(ConnectionStateEvent{PeerConnectionState::failed});
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].reason, "user");
  EXPECT_EQ(sessions.ended.size(), 1u);
}

TEST_F(SessionRunTest, ARowThatHadAlreadyEndedEndsTheRunBeforeAnyPeerConnection) {
  EndedBeforeWatched ended;
  start(PeerRole::host, &ended);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].rowReason, "viewer_left");
  EXPECT_FALSE(run);
  EXPECT_TRUE(channels.empty());
  EXPECT_TRUE(bridge.created.empty());
}

TEST_F(SessionRunTest, TheModeOnlyDropsAndTheInboxFollowsIt) {
  start(PeerRole::host);
  auto channel = openFiles();
  channel->receiveMessage(HelloMessage{true, 65536, "Viewer", 1});
  sessions.pushRow(session(SessionStatus::active));
  EXPECT_EQ(run->mode(), SessionMode::control);
  ASSERT_EQ(rows.size(), 1u);

  inboxOpen = false;
  sessions.pushRow(session(SessionStatus::active, SessionMode::view));
  EXPECT_EQ(run->mode(), SessionMode::view);
  EXPECT_EQ(channel->sentMessages().back(), FilesMessage(InboxMessage{false}));
  sessions.pushRow(session(SessionStatus::active, SessionMode::control));
  EXPECT_EQ(run->mode(), SessionMode::view);
  EXPECT_EQ(rows.size(), 3u);
}

TEST_F(SessionRunTest, TheControllerKeepsWhatThePeerToldAndTheStatsTextAndStallWarning) {
  start(PeerRole::controller);
  EXPECT_EQ(channels[0]->count("ready"), 1u);
  channels[0]->deliver(OfferSignal{"offer", "windows", "Desk"});
  EXPECT_EQ(run->peerPlatform(), "windows");
  EXPECT_EQ(run->peerName(), "Desk");
  bridge.publish(DataChannelPingEvent{12});
  EXPECT_EQ(run->roundTripMs(), 12);
  bridge.publish(RemoteVideoEvent{RemoteVideo{1, 720, 1280, 0}});
  EXPECT_TRUE(run->portraitVideo());
  bridge.publish(RemoteVideoEvent{RemoteVideo{1, 1280, 720, 0}});
  EXPECT_TRUE(run->portraitVideo());  // kept until the session is left
  EXPECT_EQ(changes.size(), 4u);

  changes.clear();
  PeerStats sample;
  sample.timestampUs = 1'000'000;
  sample.bytes = 1000;
  for (int i = 0; i < 4; ++i) {
    bridge.publish(StatsEvent{sample});
    sample.timestampUs += 5'000'000;
  }
  EXPECT_TRUE(run->statsText());
  EXPECT_EQ(run->stallWarning(), std::string(SessionRun::stallWarningText));
  const auto stalled = changes.size();
  bridge.publish(StatsEvent{sample});  // the same text and warning: nothing to tell
  EXPECT_EQ(changes.size(), stalled);
  sample.bytes = 5000;
  bridge.publish(StatsEvent{sample});
  EXPECT_FALSE(run->stallWarning());
  EXPECT_EQ(run->lastStats(), sample);
}

}  // namespace
}  // namespace quelma
