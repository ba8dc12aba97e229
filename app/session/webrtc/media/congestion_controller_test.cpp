#include "app/session/webrtc/media/congestion_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace quelma::media {
namespace {

using namespace std::chrono_literals;

// A bottleneck: what the sender sends beyond the capacity queues, up to queueLimitMs of it, and the
// rest is dropped. A token bucket in front (burstMs of the capacity) lets bursts through at once
// while the link has been idle. The receiver reports every 250 ms; the sender has as much to send
// as it is allowed (a screen in full motion) or at most demandBps (a still screen).
struct FakeLink {
  double capacityBps = 20e6;
  double burstMs = 0;
  double baseRttMs = 20;
  double jitterMs = 0;  // each report's round trip is up to this much late, at random
  double queueLimitMs = 100;
  double randomLoss = 0;  // on top of the bucket's drops
  double demandBps = 1e12;
  bool reporting = true;

  CongestionSettings settings{300000, 3000000, 1000000, 30, 5};
  Milliseconds now{0};
  CongestionController controller{settings, now};
  double queuedBits = 0;
  double tokens = 0;  // bits the bucket lets through beyond the capacity
  double deliveredBits = 0;
  std::mt19937 random{7};
  double maxQueueMs = 0;  // the longest queue seen since the last reset
  int lowestFramerate = 30;
  int lowestBitrate = 1 << 30;

  double queueMs() const { return queuedBits / capacityBps * 1000; }

  // One report interval.
  void step() {
    const double seconds = 0.25;
    const double packetBits = 1200 * 8;
    const double sent = std::min<double>(controller.target().bitrate, demandBps) * seconds;
    const int packets = std::max(1, static_cast<int>(std::lround(sent / packetBits)));
    int randomlyLost = 0;
    std::bernoulli_distribution lose(randomLoss);
    for (int i = 0; i < packets; ++i) randomlyLost += lose(random) ? 1 : 0;
    const double arriving = sent * (packets - randomlyLost) / packets;
    queuedBits += arriving;
    const double delivered = std::min(queuedBits, capacityBps * seconds + tokens);
    tokens = std::min(capacityBps * burstMs / 1000, tokens + capacityBps * seconds - delivered);
    queuedBits -= delivered;
    deliveredBits += delivered;
    const double limit = capacityBps * queueLimitMs / 1000;
    double dropped = sent - arriving;
    if (queuedBits > limit) {
      dropped += queuedBits - limit;
      queuedBits = limit;
    }
    maxQueueMs = std::max(maxQueueMs, queueMs());
    for (int tick = 0; tick < 2; ++tick) {
      now += 125ms;
      controller.onTick(now);
      noteLows();
    }
    if (!reporting) return;
    LinkFeedback feedback;
    feedback.at = now;
    feedback.rttMs = baseRttMs + queueMs() + std::uniform_real_distribution<double>(0, jitterMs)(random);
    feedback.lossFraction = sent > 0 ? dropped / sent : 0;
    feedback.packetsExpected = packets;
    feedback.packetsLost = static_cast<int>(std::lround(packets * dropped / std::max(1.0, sent)));
    feedback.receivedBps = delivered / seconds;
    controller.onFeedback(feedback);
    noteLows();
  }
  void run(Milliseconds duration) {
    const Milliseconds end = now + duration;
    while (now < end) step();
  }
  void noteLows() {
    lowestFramerate = std::min(lowestFramerate, controller.target().framerate);
    lowestBitrate = std::min(lowestBitrate, controller.target().bitrate);
  }
  void resetLows() {
    lowestFramerate = controller.target().framerate;
    lowestBitrate = controller.target().bitrate;
    maxQueueMs = 0;
    deliveredBits = 0;
  }
  int bitrate() const { return controller.target().bitrate; }
};

TEST(CongestionControllerTest, StartsSafelyAndRampsUpToTheCeilingOnAWideLink) {
  FakeLink link;
  EXPECT_EQ(link.bitrate(), 1000000);
  link.run(2s);
  EXPECT_GT(link.bitrate(), 1500000);
  link.run(4s);
  EXPECT_EQ(link.bitrate(), 3000000);
  EXPECT_LT(link.maxQueueMs, 1.0);
  EXPECT_EQ(link.controller.target().framerate, 30);
}

// A capacity drop on a clean link, behind a deep buffer (a home router holding a second of data),
// and on a long link whose round trip jitters.
TEST(CongestionControllerTest, BacksOffWithinASecondOfACapacityDropAndDrainsTheQueue) {
  struct Case {
    const char* link;
    double baseRttMs;
    double jitterMs;
    double queueLimitMs;
  };
  for (const Case& c : {Case{"clean", 20, 0, 100}, Case{"deep buffer", 20, 0, 1000}, Case{"jittery", 100, 10, 300}}) {
    SCOPED_TRACE(c.link);
    FakeLink link;
    link.baseRttMs = c.baseRttMs;
    link.jitterMs = c.jitterMs;
    link.queueLimitMs = c.queueLimitMs;
    link.run(10s);
    ASSERT_EQ(link.bitrate(), 3000000);
    link.capacityBps = 2e6;
    link.run(1s);
    EXPECT_LT(link.bitrate(), 2000000) << "still above the new capacity a second after the drop";
    link.run(2s);
    EXPECT_LT(link.queueMs(), CongestionController::congestedQueueMs) << "the queue has not drained in 3 s";
    // Settled: most of the link used, the queue short.
    link.run(2s);
    link.resetLows();
    link.run(20s);
    EXPECT_LT(link.maxQueueMs, 100.0);
    EXPECT_GT(link.lowestBitrate, 900000);
    EXPECT_LE(link.bitrate(), 2000000 * 1.1);
    EXPECT_EQ(link.lowestFramerate, 30);
  }
}

// A steady bottleneck of 2 Mbit/s with a deep buffer, and with a token bucket in front that lets a
// second of the link through at once: the bucket shows no queue until it is empty, and growth that
// only stops at a queue empties it and then builds one at once. Steady state: the link well used,
// the queue short.
TEST(CongestionControllerTest, AtABottleneckTheQueueStaysShort) {
  struct Case {
    const char* link;
    double burstMs;
    double baseRttMs;
    double jitterMs;
  };
  for (const Case& c : {Case{"deep buffer", 0, 20, 0}, Case{"token bucket", 1000, 20, 0},
                        Case{"token bucket, long and jittery", 1000, 100, 10}}) {
    SCOPED_TRACE(c.link);
    FakeLink link;
    link.capacityBps = 2e6;
    link.burstMs = c.burstMs;
    link.tokens = 2e6 * c.burstMs / 1000;
    link.queueLimitMs = 1000;
    link.baseRttMs = c.baseRttMs;
    link.jitterMs = c.jitterMs;
    link.run(20s);
    link.resetLows();
    link.run(60s);
    EXPECT_LT(link.maxQueueMs, 100.0);
    EXPECT_GT(link.deliveredBits / 60, 1.6e6) << "the link is left unused";
    EXPECT_EQ(link.lowestFramerate, 30);
  }
}

// Random loss, as on Wi-Fi, is repaired and no reason to slow down or drop pictures, whether the
// screen sends a few packets a report or many; a burst of heavy loss is, and the rate comes back.
TEST(CongestionControllerTest, SteadyRandomLossKeepsTheRateAndABurstCutsIt) {
  struct Case {
    const char* screen;
    double demandBps;
    double loss;
  };
  for (const Case& c : {Case{"still", 80000, 0.02}, Case{"still", 80000, 0.05}, Case{"motion", 1e12, 0.02},
                        Case{"motion", 1e12, 0.05}}) {
    SCOPED_TRACE(std::string(c.screen) + " at " + std::to_string(c.loss));
    FakeLink link;
    link.demandBps = c.demandBps;
    link.randomLoss = c.loss;
    link.run(20s);
    link.resetLows();
    const int settled = link.bitrate();
    link.run(30s);
    EXPECT_EQ(link.lowestFramerate, 30);
    EXPECT_EQ(link.lowestBitrate, settled) << "the rate fell under steady loss";
    if (c.demandBps > 1e9) {
      EXPECT_EQ(settled, 3000000);
    }
    link.demandBps = 1e12;
    link.run(10s);
    ASSERT_EQ(link.bitrate(), 3000000);
    link.randomLoss = 0.3;
    link.run(1s);
    EXPECT_LT(link.bitrate(), 2800000) << "30 % loss for a second";
    link.run(2s);
    EXPECT_LT(link.bitrate(), 2000000);
    link.randomLoss = c.loss;
    link.run(10s);
    EXPECT_EQ(link.bitrate(), 3000000) << "the rate comes back once the burst is over";
  }
}

TEST(CongestionControllerTest, AJitteryRoundTripIsNoQueue) {
  FakeLink link;
  link.baseRttMs = 100;
  link.jitterMs = 20;
  link.run(10s);
  link.resetLows();
  link.run(30s);
  EXPECT_EQ(link.bitrate(), 3000000);
  EXPECT_EQ(link.lowestBitrate, 3000000);
  EXPECT_EQ(link.lowestFramerate, 30);
}

TEST(CongestionControllerTest, BelowTheFloorTheFrameRateGivesWayAndComesBack) {
  FakeLink link;
  link.capacityBps = 150000;
  link.run(10s);
  EXPECT_EQ(link.bitrate(), 300000);
  EXPECT_EQ(link.controller.target().framerate, 5);
  link.capacityBps = 20e6;
  link.run(10s);
  EXPECT_EQ(link.controller.target().framerate, 30);
  EXPECT_GT(link.bitrate(), 1000000);
}

TEST(CongestionControllerTest, FeedbackThatStopsHalvesTheRateEverySecondAndItGrowsWhenItReturns) {
  FakeLink link;
  link.run(10s);
  ASSERT_EQ(link.bitrate(), 3000000);
  link.reporting = false;
  link.run(750ms);
  EXPECT_EQ(link.bitrate(), 3000000) << "a report or two may be late";
  link.run(1s);
  EXPECT_LE(link.bitrate(), 1500000) << "four report intervals without a word";
  link.run(5s);
  EXPECT_EQ(link.bitrate(), 300000);
  link.reporting = true;
  link.run(10s);
  EXPECT_EQ(link.bitrate(), 3000000);
}

TEST(CongestionControllerTest, AReceiverThatReportsEverySecondMaySkipAReport) {
  // A browser reports about once a second: two seconds without one is no silence yet.
  CongestionController controller({300000, 3000000, 3000000, 30, 5}, 0ms);
  Milliseconds now = 0ms;
  for (int i = 0; i < 10; ++i) {
    now += 1000ms;
    LinkFeedback feedback;
    feedback.at = now;
    feedback.rttMs = 20;
    controller.onFeedback(feedback);
  }
  ASSERT_EQ(controller.target().bitrate, 3000000);
  for (Milliseconds end = now + 2400ms; now < end; now += 100ms) controller.onTick(now);
  EXPECT_EQ(controller.target().bitrate, 3000000);
  for (Milliseconds end = now + 500ms; now < end; now += 100ms) controller.onTick(now);
  EXPECT_LT(controller.target().bitrate, 3000000);
}

TEST(CongestionControllerTest, WhatOtherMediaReserveComesOffTheVideo) {
  FakeLink link;
  link.run(10s);
  const int estimate = link.controller.estimate();
  link.controller.setReserved(64000);
  link.controller.onTick(link.now);
  EXPECT_EQ(link.bitrate(), estimate - 64000);
}

}  // namespace
}  // namespace quelma::media
