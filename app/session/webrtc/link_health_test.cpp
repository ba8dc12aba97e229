#include <gtest/gtest.h>

#include "app/base/testing/fake_clock.h"
#include "app/session/webrtc/data_channel_ping.h"
#include "app/session/webrtc/link_liveness.h"
#include "app/session/webrtc/peer_stats.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

struct PingFixture {
  FakeClock clock;
  std::vector<std::string> sent;
  std::vector<std::int64_t> roundTrips;
  int peerHasFiles = 0;

  DataChannelPing make(PeerRole role, bool files) {
    DataChannelPing::Options options;
    options.role = role;
    options.filesSupport = files;
    options.send = [this](const std::string& text) { sent.push_back(text); };
    options.onRoundTrip = [this](std::int64_t ms) { roundTrips.push_back(ms); };
    if (role == PeerRole::controller && files) options.onPeerHasFiles = [this] { ++peerHasFiles; };
    return DataChannelPing(clock, std::move(options));
  }
};

TEST(DataChannelPing, ControllerPingsOnceAndMeasuresTheRoundTrip) {
  PingFixture f;
  auto ping = f.make(PeerRole::controller, true);
  ping.channelOpened();
  ping.channelOpened();
  ASSERT_EQ(f.sent.size(), 1u);
  const auto sentJson = nlohmann::json::parse(f.sent[0]);
  EXPECT_EQ(f.sent[0].substr(0, 17), R"({"t":"ping","ts":)");
  f.clock.advance(42ms);
  EXPECT_TRUE(ping.handleMessage(R"({"files":1,"t":"pong","ts":)" + sentJson["ts"].dump() + "}"));
  EXPECT_EQ(f.roundTrips, std::vector<std::int64_t>{42});
  EXPECT_EQ(f.peerHasFiles, 1);
  // A later pong (files again, no ping outstanding): no round trip, files not announced twice.
  EXPECT_TRUE(ping.handleMessage(R"({"files":1,"t":"pong","ts":1})"));
  EXPECT_EQ(f.roundTrips.size(), 1u);
  EXPECT_EQ(f.peerHasFiles, 1);
  EXPECT_FALSE(ping.handleMessage(R"({"t":"ping","ts":1})"));
  EXPECT_FALSE(ping.handleMessage("not json"));
}

TEST(DataChannelPing, PongWithoutAnOutstandingPingStillAnnouncesFiles) {
  PingFixture f;
  auto ping = f.make(PeerRole::controller, true);
  EXPECT_TRUE(ping.handleMessage(R"({"files":1,"t":"pong","ts":5})"));
  EXPECT_TRUE(f.roundTrips.empty());
  EXPECT_EQ(f.peerHasFiles, 1);
}

TEST(DataChannelPing, HostAnswersPingsEchoingTheStamp) {
  PingFixture f;
  auto withFiles = f.make(PeerRole::host, true);
  withFiles.channelOpened();
  EXPECT_TRUE(f.sent.empty());
  EXPECT_TRUE(withFiles.handleMessage(R"({"t":"ping","ts":1700000000123})"));
  EXPECT_TRUE(withFiles.handleMessage(R"({"t":"ping"})"));
  EXPECT_TRUE(withFiles.handleMessage(R"({"t":"ping","ts":null})"));
  auto without = f.make(PeerRole::host, false);
  EXPECT_TRUE(without.handleMessage(R"({"t":"ping","ts":12.5})"));
  EXPECT_FALSE(without.handleMessage(R"({"t":"pong","ts":1})"));
  EXPECT_FALSE(without.handleMessage(R"({"t":"mm","x":0.5,"y":0.5})"));
  EXPECT_EQ(f.sent,
            (std::vector<std::string>{R"({"files":1,"t":"pong","ts":1700000000123})", R"({"t":"pong","ts":12.5})"}));
}

StatsReport report(std::string id, std::string type, nlohmann::json values, double timestampUs = 5e6) {
  return StatsReport{std::move(id), std::move(type), timestampUs, std::move(values)};
}

std::vector<StatsReport> fullReports() {
  return {
      report("T", "transport", {{"selectedCandidatePairId", "P2"}}),
      report("P1", "candidate-pair",
             {{"state", "succeeded"},
              {"nominated", true},
              {"localCandidateId", "L1"},
              {"remoteCandidateId", "R1"},
              {"currentRoundTripTime", 0.5}}),
      report("P2", "candidate-pair",
             {{"localCandidateId", "L2"}, {"remoteCandidateId", "R2"}, {"currentRoundTripTime", 0.0123}}),
      report("L1", "local-candidate", {{"candidateType", "srflx"}}),
      report("L2", "local-candidate", {{"candidateType", "relay"}}),
      report("R2", "remote-candidate", {{"candidateType", "host"}}),
      report("A", "outbound-rtp", {{"kind", "audio"}, {"bytesSent", 1}}),
      report("V", "outbound-rtp",
             {{"mediaType", "video"},
              {"bytesSent", 12345.9},
              {"framesPerSecond", 29.7},
              {"frameWidth", 1280},
              {"frameHeight", 720},
              {"pliCount", 2},
              {"nackCount", 3},
              {"framesSent", 300},
              {"targetBitrate", 1900400},
              {"targetFramerate", 15}},
             5123456.7),
      report("RI", "remote-inbound-rtp", {{"kind", "video"}, {"fractionLost", 0.0039}}),
      report("I", "inbound-rtp", {{"kind", "video"}, {"bytesReceived", "lots"}}),
  };
}

TEST(TranslateStats, ReadsTheVideoReportAndTheTransportsSelectedPair) {
  const auto translated = translateStats(fullReports(), PeerRole::host);
  ASSERT_TRUE(translated);
  PeerStats expected;
  expected.timestampUs = 5123456;
  expected.bytes = 12345;
  expected.fps = 29.7;
  expected.width = 1280;
  expected.height = 720;
  expected.rttMs = 12.3;
  expected.candidateType = "relay";
  expected.remoteCandidateType = "host";
  expected.pliCount = 2;
  expected.nackCount = 3;
  expected.targetKbps = 1900.4;
  expected.targetFps = 15;
  expected.lossPercent = 0.39;
  EXPECT_EQ(translated->framesSent, 300);
  EXPECT_NEAR(*translated->stats.lossPercent, 0.39, 1e-9);
  expected.lossPercent = translated->stats.lossPercent;
  EXPECT_NEAR(*translated->stats.rttMs, 12.3, 1e-9);
  expected.rttMs = translated->stats.rttMs;
  EXPECT_EQ(translated->stats, expected);
  EXPECT_EQ(translated->stats.describe(850.4),
            "30 fps · 1280×720 · 850 kbps · 12 ms · candidate=relay/host · target 1900 kbps at 15 fps · loss 0.4 %");
}

TEST(TranslateStats, GivesNoSampleWithoutAVideoReportOrANumericByteCount) {
  EXPECT_FALSE(translateStats(fullReports(), PeerRole::controller));  // bytesReceived is a text
  EXPECT_FALSE(translateStats({report("A", "outbound-rtp", {{"kind", "audio"}, {"bytesSent", 1}})}, PeerRole::host));
  EXPECT_FALSE(translateStats({}, PeerRole::host));
}

TEST(TranslateStats, FallsBackToTheSucceededNominatedPairAndShowsWhatIsMissing) {
  auto reports = fullReports();
  reports.erase(reports.begin());  // no transport
  const auto translated = translateStats(reports, PeerRole::host);
  ASSERT_TRUE(translated);
  EXPECT_EQ(translated->stats.candidateType, "srflx");
  EXPECT_EQ(translated->stats.remoteCandidateType, std::nullopt);
  EXPECT_DOUBLE_EQ(*translated->stats.rttMs, 500.0);

  const auto bare =
      translateStats({report("I", "inbound-rtp", {{"kind", "video"}, {"bytesReceived", 10}})}, PeerRole::controller);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->stats.describe(std::nullopt), "– fps · –×– · – kbps · – ms · candidate=–/–");
}

TEST(PeerStats, BitRateNeedsTimeToPassAndBytesNotToShrink) {
  PeerStats first;
  first.timestampUs = 1'000'000;
  first.bytes = 1000;
  PeerStats second;
  second.timestampUs = 3'000'000;
  second.bytes = 251000;
  EXPECT_DOUBLE_EQ(*second.kbpsSince(first), 1000.0);
  EXPECT_FALSE(first.kbpsSince(second));
  EXPECT_FALSE(first.kbpsSince(first));
}

TEST(MediaStallDetector, ReportsAStallAfterThreeUnchangedSamples) {
  const auto sample = [](std::int64_t bytes, std::optional<std::int64_t> nack) {
    PeerStats stats;
    stats.bytes = bytes;
    stats.nackCount = nack;
    return stats;
  };
  MediaStallDetector weak;
  std::vector<MediaStall> answers;
  for (int i = 0; i < 4; ++i) answers.push_back(weak.add(sample(100, 1)));
  answers.push_back(weak.add(sample(200, 1)));
  EXPECT_EQ(answers, (std::vector<MediaStall>{MediaStall::none, MediaStall::none, MediaStall::none, MediaStall::weak,
                                              MediaStall::none}));

  MediaStallDetector strong;
  answers.clear();
  for (auto nack : {1, 1, 5, 5}) answers.push_back(strong.add(sample(100, nack)));
  EXPECT_EQ(answers.back(), MediaStall::strong);
}

TEST(LinkLiveness, ReportsSilenceAfterTheLimitAndRecoveryWhenTrafficResumes) {
  FakeClock clock;
  std::uint64_t packets = 0;
  std::vector<bool> changes;
  LinkLiveness liveness(clock, 500ms, 3s);
  liveness.start([&] { return packets; }, [&](bool alive) { changes.push_back(alive); });
  for (int i = 0; i < 10; ++i) {
    packets += 5;
    clock.advance(500ms);
  }
  EXPECT_TRUE(changes.empty());
  clock.advance(2500ms);
  EXPECT_TRUE(changes.empty());
  clock.advance(500ms);
  EXPECT_EQ(changes, std::vector<bool>{false});
  clock.advance(10s);
  EXPECT_EQ(changes, std::vector<bool>{false});
  packets += 1;
  clock.advance(500ms);
  EXPECT_EQ(changes, (std::vector<bool>{false, true}));
  liveness.stop();
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace quelma
