#include "app/backend/row_watch.h"

#include "app/backend/channel_recovery.h"
#include "app/backend/supabase/testing/client_fixture.h"
#include "app/base/log.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using supabase::RowEvent;
using supabase::testing::FakeRealtimeServer;
using Answer = FakeRealtimeServer::JoinAnswer;

TEST(ChannelRecoveryTest, DelaysDoubleUpToThirtySecondsAndResetToOne) {
  FakeClock clock;
  std::vector<Duration> fired;
  std::function<void()> again;
  ChannelRecovery recovery(clock, [&] {
    fired.push_back(clock.elapsed());
    again();
  });
  again = [&] {
    if (fired.size() < 7) recovery.scheduleReconnect();
  };
  recovery.scheduleReconnect();
  clock.advance(200s);
  EXPECT_EQ(fired, (std::vector<Duration>{1s, 3s, 7s, 15s, 31s, 61s, 91s}));

  recovery.reset();
  EXPECT_EQ(recovery.currentDelay(), 1s);
  recovery.scheduleReconnect();
  recovery.scheduleReconnect();  // restarts, does not add a second timer
  clock.advance(1s);
  EXPECT_EQ(fired.size(), 8u);

  recovery.scheduleReconnect();
  recovery.dispose();
  recovery.scheduleReconnect();
  clock.advance(100s);
  EXPECT_EQ(fired.size(), 8u);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

class RowWatchTest : public supabase::testing::ClientFixture {
protected:
  FakeRealtimeServer& server() { return transport->realtime(); }

  SingleStream<nlohmann::json> watch(std::shared_ptr<supabase::SupabaseClient> client) {
    RowResync resync = [this]() -> QCoro::Task<std::vector<nlohmann::json>> {
      ++resyncs;
      if (failResync) throw std::runtime_error("read failed");
      co_return std::vector<nlohmann::json>(currentRows);
    };
    return watchRows("db-incoming:d1", std::move(client), {RowEvent::insert, RowEvent::update},
                     RowFilter{"target_device_id", "d1"}, std::move(resync), "connection_requests");
  }

  std::vector<Duration> joinTimes() {
    std::vector<Duration> times;
    for (const auto& join : server().joins()) times.push_back(join.at);
    return times;
  }

  std::vector<nlohmann::json> currentRows;
  bool failResync = false;
  int resyncs = 0;
  std::vector<nlohmann::json> received;
};

TEST_F(RowWatchTest, DeliversChangesAndTheCurrentRowsAtEverySubscription) {
  auto client = signedInClient();
  currentRows = {{{"id", "r1"}}, nlohmann::json::object()};
  auto rows = watch(client);
  EXPECT_TRUE(server().joins().empty());  // nothing before someone listens
  auto listening = rows.listen([&](const nlohmann::json& row) { received.push_back(row); });
  clock.runDue();

  ASSERT_EQ(server().joins().size(), 1u);
  const auto config = server().joins()[0].payload["config"];
  EXPECT_EQ(server().joins()[0].topic, "realtime:db-incoming:d1");
  EXPECT_TRUE(config["private"].get<bool>());
  EXPECT_EQ(
      config["postgres_changes"],
      nlohmann::json::parse(
          R"([{"event":"INSERT","schema":"public","table":"connection_requests","filter":"target_device_id=eq.d1"},
                                      {"event":"UPDATE","schema":"public","table":"connection_requests","filter":"target_device_id=eq.d1"}])"));
  // The re-read on subscription; its empty row is skipped.
  EXPECT_EQ(received, (std::vector<nlohmann::json>{{{"id", "r1"}}}));

  server().pushChange("realtime:db-incoming:d1", "INSERT", {{"id", "r2"}});
  server().pushChange("realtime:db-incoming:d1", "UPDATE", nlohmann::json::object());
  clock.runDue();
  EXPECT_EQ(received.back(), nlohmann::json({{"id", "r2"}}));
  EXPECT_EQ(received.size(), 2u);

  // The row subscription going live re-reads too, catching a change made before it.
  server().pushSystem("realtime:db-incoming:d1",
                      {{"extension", "postgres_changes"}, {"status", "ok"}, {"message", "Subscribed to PostgreSQL"}});
  clock.runDue();
  EXPECT_EQ(resyncs, 2);
  EXPECT_EQ(received.size(), 3u);
}

TEST_F(RowWatchTest, AFailingChannelIsRecreatedAfterGrowingDelaysUntilItJoins) {
  auto client = signedInClient();
  server().setJoinAnswer([](const std::string&) { return Answer{Answer::error, "Unauthorized"}; });
  auto rows = watch(client);
  auto listening = rows.listen([&](const nlohmann::json& row) { received.push_back(row); });
  clock.advance(92s);
  EXPECT_EQ(joinTimes(), (std::vector<Duration>{0s, 1s, 3s, 7s, 15s, 31s, 61s, 91s}));

  // It joins at 121 s; a later error waits 1 second again.
  server().setJoinAnswer({});
  clock.advance(29s);
  EXPECT_EQ(joinTimes().back(), 121s);
  EXPECT_EQ(resyncs, 1);
  server().errorChannel("realtime:db-incoming:d1");
  clock.runDue();
  clock.advance(1s);
  EXPECT_EQ(joinTimes().back(), 122s);
  EXPECT_EQ(resyncs, 2);
  // Only one channel lives on the client at any time.
  EXPECT_EQ(client->realtime().channelCount(), 1u);
}

TEST_F(RowWatchTest, AClosedChannelIsRecreatedToo) {
  auto client = signedInClient();
  auto rows = watch(client);
  auto listening = rows.listen([&](const nlohmann::json& row) { received.push_back(row); });
  clock.runDue();
  server().closeChannel("realtime:db-incoming:d1");
  clock.runDue();
  clock.advance(1s);
  EXPECT_EQ(server().joinCount("realtime:db-incoming:d1"), 2u);
}

TEST_F(RowWatchTest, CancellingWhileAReconnectIsPendingCreatesNoChannel) {
  auto client = signedInClient();
  server().setJoinAnswer([](const std::string&) { return Answer{Answer::error, "Unauthorized"}; });
  auto rows = watch(client);
  auto listening = rows.listen([&](const nlohmann::json& row) { received.push_back(row); });
  clock.runDue();
  ASSERT_EQ(server().joins().size(), 1u);
  listening.cancel();
  clock.advance(120s);
  EXPECT_EQ(server().joins().size(), 1u);
  EXPECT_EQ(client->realtime().channelCount(), 0u);
}

TEST_F(RowWatchTest, AFailedReReadIsLoggedAndTheStreamStaysOpen) {
  std::vector<std::string> lines;
  const auto previous = setAppLogSink([&](std::string_view line) { lines.emplace_back(line); });
  auto client = signedInClient();
  failResync = true;
  bool ended = false;
  auto rows = watch(client);
  auto listening = rows.listen([&](const nlohmann::json& row) { received.push_back(row); },
                               [&](std::exception_ptr) { ended = true; }, [&] { ended = true; });
  clock.runDue();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "db-incoming:d1: re-read failed: read failed"), lines.end());
  server().pushChange("realtime:db-incoming:d1", "INSERT", {{"id", "r3"}});
  clock.runDue();
  EXPECT_FALSE(ended);
  EXPECT_EQ(received, (std::vector<nlohmann::json>{{{"id", "r3"}}}));
  setAppLogSink(previous);
}

}  // namespace
}  // namespace quelma
