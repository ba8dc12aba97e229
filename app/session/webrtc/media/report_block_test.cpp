#include "app/session/webrtc/media/report_block.h"

#include <gtest/gtest.h>

namespace quelma::media {
namespace {

using namespace std::chrono_literals;

ReportBlock block(unsigned highest, int lost, unsigned lsr, unsigned dlsr, std::uint64_t packetsSent) {
  ReportBlock b;
  b.extendedHighest = highest;
  b.packetsLost = lost;
  b.lastSenderReport = lsr;
  b.delaySinceLast = dlsr;
  b.packetsSent = packetsSent;
  b.octetsSent = packetsSent * 1150;  // 1150 + 50 bytes a packet on the wire
  return b;
}

TEST(ReportBlockTest, TheFirstBlockGivesTheRoundTripAndTheLoss) {
  ReportBlock first = block(1000, 0, 0, 0, 1000);
  first.roundTrip = 65536 / 20;  // 50 ms
  first.fractionLost = 64;
  const LinkFeedback feedback = feedbackFrom(first, std::nullopt, 0, 1234ms);
  EXPECT_EQ(feedback.at, 1234ms);
  EXPECT_NEAR(*feedback.rttMs, 50, 0.1);
  EXPECT_DOUBLE_EQ(*feedback.lossFraction, 0.25);
  EXPECT_FALSE(feedback.receivedBps);
  EXPECT_FALSE(feedbackFrom(block(1, 0, 0, 0, 1), std::nullopt, 0, 0ms).rttMs) << "no round trip before an SR";
}

TEST(ReportBlockTest, WhatReachedTheReceiverIsTimedByTheReceiversOwnSpacing) {
  // 200 packets in 250 ms of the receiver's time, 10 of them lost: 190 × 1200 bytes / 0.25 s.
  const ReportBlock before = block(1000, 5, 0x10000, 0, 1000);
  const ReportBlock after = block(1200, 15, 0x10000, 0x4000, 1200);
  const LinkFeedback feedback = feedbackFrom(after, before, 0.4 /* when we happened to look */, 0ms);
  EXPECT_NEAR(*feedback.receivedBps, 190 * 1200 * 8 / 0.25, 1);
  EXPECT_EQ(feedback.packetsExpected, 200);
  EXPECT_EQ(feedback.packetsLost, 10);
  // Without sender reports answered, the time between our looks is all there is.
  const LinkFeedback looked = feedbackFrom(block(1200, 15, 0, 0, 1200), block(1000, 5, 0, 0, 1000), 0.5, 0ms);
  EXPECT_NEAR(*looked.receivedBps, 190 * 1200 * 8 / 0.5, 1);
  // The loss between the two blocks from the cumulative counts, whatever the fraction said.
  EXPECT_DOUBLE_EQ(*feedback.packetLoss, 10.0 / 200.0);
  EXPECT_FALSE(feedbackFrom(before, std::nullopt, 0, 0ms).packetLoss);
  // Duplicates can make the count fall: no negative loss.
  EXPECT_DOUBLE_EQ(*feedbackFrom(block(1200, 3, 0, 0, 1200), before, 0.5, 0ms).packetLoss, 0.0);
}

TEST(ReportBlockTest, SequenceNumbersAndClocksThatWrapStillCount) {
  const ReportBlock before = block(0xFFFFFFF0u, 0, 0xFFFFF000u, 0, 1000);
  const ReportBlock after = block(0x10u, 0, 0xFFFFF000u, 0x8000, 1032);
  EXPECT_NEAR(*feedbackFrom(after, before, 1, 0ms).receivedBps, 32 * 1200 * 8 / 0.5, 1);
  // A receiver that restarted its count (or a mangled block) gives no rate rather than a huge one.
  const LinkFeedback restarted = feedbackFrom(block(10, 50, 0, 0, 1100), block(1000, 0, 0, 0, 1000), 1, 0ms);
  EXPECT_FALSE(restarted.receivedBps);
  EXPECT_FALSE(restarted.packetsExpected);
  EXPECT_FALSE(restarted.packetLoss);
}

}  // namespace
}  // namespace quelma::media
