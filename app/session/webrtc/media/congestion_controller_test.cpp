#include "app/session/webrtc/media/congestion_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace quelma::media {
namespace {

using namespace std::chrono_literals;

// A bottleneck with a token bucket in front: what the sender sends beyond the capacity queues, up to
// 100 ms of it, and the rest is dropped. The receiver reports every 250 ms; the sender always has
// as much to send as it is allowed (a screen in full motion).
struct FakeLink {
  double capacityBps = 20e6;
  double baseRttMs = 20;
  double randomLoss = 0;  // on top of the bucket's drops
  bool reporting = true;

  CongestionSettings settings{300000, 3000000, 1000000, 30, 5};
  Milliseconds now{0};
  CongestionController controller{settings, now};
  double queuedBits = 0;
  std::mt19937 random{7};
  double maxQueueMs = 0;  // the longest queue seen since the last reset

  double queueMs() const { return queuedBits / capacityBps * 1000; }

  // One report interval.
  void step() {
    const double seconds = 0.25;
    const double sent = controller.target().bitrate * seconds;
    const double arriving = sent * (1 - randomLoss);
    queuedBits += arriving;
    const double delivered = std::min(queuedBits, capacityBps * seconds);
    queuedBits -= delivered;
    const double limit = capacityBps * 0.1;
    double dropped = sent - arriving;
    if (queuedBits > limit) {
      dropped += queuedBits - limit;
      queuedBits = limit;
    }
    maxQueueMs = std::max(maxQueueMs, queueMs());
    for (int tick = 0; tick < 2; ++tick) {
      now += 125ms;
      controller.onTick(now);
    }
    if (!reporting) return;
    LinkFeedback feedback;
    feedback.at = now;
    feedback.rttMs = baseRttMs + queueMs();
    feedback.lossFraction = sent > 0 ? dropped / sent : 0;
    feedback.receivedBps = delivered / seconds;
    controller.onFeedback(feedback);
  }
  void run(Milliseconds duration) {
    const Milliseconds end = now + duration;
    while (now < end) step();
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

TEST(CongestionControllerTest, BacksOffWithinASecondOfACapacityDropAndKeepsTheQueueShort) {
  FakeLink link;
  link.run(10s);
  ASSERT_EQ(link.bitrate(), 3000000);
  link.capacityBps = 2e6;
  link.run(1s);
  EXPECT_LT(link.bitrate(), 2000000) << "still above the new capacity a second after the drop";
  link.run(2s);
  EXPECT_LT(link.queueMs(), CongestionController::congestedQueueMs) << "the queue has not drained";
  // Settled: most of the link used, the queue short.
  link.maxQueueMs = 0;
  double lowest = 1e9;
  for (int i = 0; i < 80; ++i) {
    link.step();
    lowest = std::min(lowest, static_cast<double>(link.bitrate()));
  }
  EXPECT_LT(link.maxQueueMs, 100.0);
  EXPECT_GT(lowest, 900000);
  EXPECT_LE(link.bitrate(), 2000000 * 1.1);
}

TEST(CongestionControllerTest, ALossBurstCutsTheRateAndALittleRandomLossDoesNot) {
  FakeLink link;
  link.run(10s);
  ASSERT_EQ(link.bitrate(), 3000000);
  link.randomLoss = 0.02;
  link.run(10s);
  EXPECT_EQ(link.bitrate(), 3000000) << "2 % loss is what a Wi-Fi link loses; it is no reason to slow down";
  link.randomLoss = 0.3;
  link.run(1s);
  EXPECT_LT(link.bitrate(), 2000000);
  link.randomLoss = 0;
  link.run(20s);
  EXPECT_EQ(link.bitrate(), 3000000) << "the rate comes back once the loss is gone";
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
  link.run(2s);
  EXPECT_EQ(link.bitrate(), 3000000) << "a report or two may be late";
  link.run(2s);
  EXPECT_LE(link.bitrate(), 1500000);
  link.run(5s);
  EXPECT_EQ(link.bitrate(), 300000);
  link.reporting = true;
  link.run(10s);
  EXPECT_EQ(link.bitrate(), 3000000);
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
