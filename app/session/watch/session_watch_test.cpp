#include "app/session/watch/session_watch.h"

#include <gtest/gtest.h>

#include "app/base/tasks.h"
#include "app/base/testing/fake_clock.h"
#include "app/session/watch/testing/fake_session_backend.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::FakeSessionBackend;

struct NoticeCase {
  std::optional<std::string> reason;
  NoticeOptions options;
  std::optional<std::string> expected;
};

NoticeOptions host(bool endedHere = false, std::optional<std::string> viewer = std::nullopt) {
  return NoticeOptions{true, endedHere, "device", std::nullopt, std::move(viewer)};
}
NoticeOptions controller(bool endedHere = false, std::optional<std::string> hostName = std::nullopt) {
  return NoticeOptions{false, endedHere, "device", std::move(hostName), std::nullopt};
}

TEST(NoticeFor, GivesTheTextOfEachReasonFromEachSide) {
  const std::vector<NoticeCase> cases = {
      {"viewer_signed_out", host(false, "  Ann "), "Ann signed out."},
      {"viewer_signed_out", host(false, "   "), "The other device signed out."},
      {"viewer_signed_out", controller(), "You were signed out."},
      {"host_revoked", host(), std::nullopt},
      {"host_revoked", controller(false, "Office PC"), "Office PC ended the session."},
      {"host_revoked", controller(), "The other computer ended the session."},
      {"viewer_left", host(), "The other device left."},
      {"viewer_left", controller(), std::nullopt},
      {"upgrade", controller(), "Quelma was updated. Connect again."},
      {"user", controller(true), std::nullopt},
      {"user", controller(false), "The other device disconnected."},
      {"user", host(false), "The other device disconnected."},
      {"connect_timeout", host(true), "Could not connect."},
      {"connection_failed", controller(), "Could not connect."},
      {"app_restarted", controller(), "The other device restarted."},
      {"network_lost", host(true), "Connection lost."},
      {"capture_failed", controller(), "Screen sharing could not start."},
      {"relay_unavailable", host(true), "Force relay is on, but the relay is unavailable."},
      {"relay_unavailable", controller(false), "The other device's relay is unavailable."},
      {"something_new", host(), std::nullopt},
      {std::nullopt, controller(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(noticeFor(c.reason, c.options), c.expected) << c.reason.value_or("<none>");
  }
}

Session row(SessionStatus status, std::optional<std::string> reason = std::nullopt) {
  Session session;
  session.id = "s1";
  session.requestId = "r1";
  session.controllerDeviceId = "d2";
  session.status = status;
  session.endReason = std::move(reason);
  return session;
}

class SessionWatchTest : public ::testing::Test {
protected:
  FakeClock clock;
  FakeSessionBackend backend;
  std::vector<Session> rows;
  std::vector<std::optional<std::string>> endings;

  std::shared_ptr<SessionWatch> makeWatch(bool asHost = true, Session initial = row(SessionStatus::connecting)) {
    SessionWatch::Options options;
    options.asHost = asHost;
    options.connectTime = asHost ? 30s : 60s;
    options.other = "device";
    options.hostName = [] { return std::optional<std::string>("Office PC"); };
    auto watch = SessionWatch::create(
        backend, clock, std::move(initial), [this](const Session& r) { rows.push_back(r); },
        [this](std::optional<std::string> notice) { endings.push_back(std::move(notice)); }, options);
    watch->start();
    return watch;
  }
};

TEST_F(SessionWatchTest, StaleConnectingRowAfterActiveIsIgnoredAndEndedRowFinishesOnce) {
  auto watch = makeWatch(false);
  backend.pushRow(row(SessionStatus::active));
  backend.pushRow(row(SessionStatus::connecting));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, SessionStatus::active);
  backend.pushRow(row(SessionStatus::ended, "host_revoked"));
  backend.pushRow(row(SessionStatus::ended, "user"));
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0], "Office PC ended the session.");
  EXPECT_EQ(watch->rowReason(), "host_revoked");
  EXPECT_FALSE(backend.watching("s1"));
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(SessionWatchTest, ConnectTimeEndsTheSessionAfter30sOnHostAnd60sOnController) {
  for (bool asHost : {true, false}) {
    rows.clear();
    endings.clear();
    backend.ended.clear();
    backend.sessions["s1"] = row(SessionStatus::connecting);
    auto watch = makeWatch(asHost);
    const auto limit = asHost ? 30s : 60s;
    clock.advance(limit - 1s);
    EXPECT_TRUE(endings.empty());
    clock.advance(1s);
    ASSERT_EQ(endings.size(), 1u) << asHost;
    EXPECT_EQ(endings[0], "Could not connect.");
    ASSERT_EQ(backend.ended.size(), 1u);
    EXPECT_EQ(backend.ended[0].second, "connect_timeout");
    EXPECT_EQ(watch->rowReason(), "connect_timeout");
  }
}

TEST_F(SessionWatchTest, RereadFindingActiveHandsItOverAndGuardKeepsPolling) {
  backend.sessions["s1"] = row(SessionStatus::active);
  auto watch = makeWatch();
  clock.advance(30s);  // connect time and the first guard tick together
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, SessionStatus::active);
  EXPECT_TRUE(endings.empty());
  EXPECT_TRUE(backend.ended.empty());
  const int guards = backend.guardCalls;
  clock.advance(30s);
  EXPECT_EQ(backend.guardCalls, guards + 1);
  backend.guardAnswer = SessionGuard{SessionStatus::ended, "viewer_left"};
  clock.advance(30s);
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0], "The other device left.");
  EXPECT_EQ(watch->rowReason(), "viewer_left");
}

TEST_F(SessionWatchTest, RereadOfAMissingSessionFinishesWithoutCallingTheBackend) {
  auto watch = makeWatch();
  clock.advance(30s);
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0], "Could not connect.");
  EXPECT_TRUE(backend.ended.empty());
}

TEST_F(SessionWatchTest, RereadFailuresRetryTwiceFiveSecondsApartThenGiveUp) {
  backend.sessionByIdFailures = {BackendFailure::network, BackendFailure::network, BackendFailure::network};
  backend.sessions["s1"] = row(SessionStatus::connecting);
  auto watch = makeWatch();
  clock.advance(30s);
  EXPECT_EQ(backend.sessionByIdCalls, 1);
  clock.advance(5s);
  EXPECT_EQ(backend.sessionByIdCalls, 2);
  EXPECT_TRUE(endings.empty());
  clock.advance(5s);
  EXPECT_EQ(backend.sessionByIdCalls, 3);
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0], "Could not connect.");
  EXPECT_TRUE(backend.ended.empty());
}

TEST_F(SessionWatchTest, RereadSucceedingAfterAFailureEndsWithConnectTimeout) {
  backend.sessionByIdFailures = {BackendFailure::network};
  backend.sessions["s1"] = row(SessionStatus::connecting);
  auto watch = makeWatch();
  clock.advance(35s);
  ASSERT_EQ(backend.ended.size(), 1u);
  EXPECT_EQ(backend.ended[0].second, "connect_timeout");
}

TEST_F(SessionWatchTest, EndAfterTheRowSaidEndedDoesNothing) {
  auto watch = makeWatch();
  backend.pushRow(row(SessionStatus::ended, "user"));
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0], "The other device disconnected.");
  spawn(watch->end("host_revoked", std::nullopt));
  EXPECT_EQ(endings.size(), 1u);
  EXPECT_TRUE(backend.ended.empty());
}

TEST_F(SessionWatchTest, EndFinishesWithTheGivenNoticeAndSurvivesABackendFailure) {
  backend.endFailure = BackendFailure::network;
  auto watch = makeWatch();
  spawn(watch->end("network_lost", "Connection lost."));
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0], "Connection lost.");
  ASSERT_EQ(backend.ended.size(), 1u);
  EXPECT_EQ(backend.ended[0], std::make_pair(std::string("s1"), std::string("network_lost")));
}

TEST_F(SessionWatchTest, UnknownEndReasonStillFinishesWithoutNotice) {
  auto watch = makeWatch();
  backend.pushRow(row(SessionStatus::ended, "brand_new_reason"));
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0], std::nullopt);
}

TEST_F(SessionWatchTest, DisposeCallsNobodyAndLeavesNoTimer) {
  auto watch = makeWatch();
  watch->dispose();
  backend.pushRow(row(SessionStatus::ended, "user"));
  clock.advance(120s);
  EXPECT_TRUE(endings.empty());
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(SessionWatchTest, GuardFailuresRetryAtTheNextTickAndARunningPollIsNotDoubled) {
  backend.guardFailure = BackendFailure::network;
  auto watch = makeWatch(true, row(SessionStatus::active));
  clock.advance(30s);
  clock.advance(30s);
  EXPECT_EQ(backend.guardCalls, 2);
  EXPECT_TRUE(endings.empty());
}

}  // namespace
}  // namespace quelma
