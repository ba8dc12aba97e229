#include "app/session/webrtc/media/fec_policy.h"

#include <gtest/gtest.h>

namespace quelma::media {
namespace {

TEST(FecPolicyTest, TheShareFollowsTheLossWithHysteresis) {
  struct Case {
    const char* name;
    std::optional<double> loss;
    int current;
    int expected;
  };
  const Case cases[] = {
      {"nothing measured yet", std::nullopt, 0, 0},
      {"a clean link", 0.0, 0, 0},
      {"just under the switch", 0.0099, 0, 0},
      {"on at 1 %: the least share", 0.01, 0, kFecMinPercent},
      {"2 %", 0.02, 0, 10},
      {"3 %", 0.03, 0, 15},
      {"a part of a percent counts whole", 0.041, 15, 25},
      {"5 %", 0.05, 10, 25},
      {"8 %", 0.08, 25, 40},
      {"heavy loss holds the most", 0.30, 40, kFecMaxPercent},
      {"on stays on under the switch", 0.007, 10, kFecMinPercent},
      {"off below the lower bound", 0.0049, 10, 0},
      {"a loss over 100 % (bad input) is the most", 1.5, 0, kFecMaxPercent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fecPercentage(c.loss, c.current), c.expected);
  }
}

TEST(FecPolicyTest, OneLossyReportDoesNotSwitchItOn) {
  LossAverage loss;
  EXPECT_FALSE(loss.value());
  int share = 0;
  // Ten clean reports, then one with a packet of twenty lost: the average stays under the switch.
  for (int i = 0; i < 10; ++i) loss.add(0.0);
  loss.add(0.05);
  share = fecPercentage(loss.value(), share);
  EXPECT_EQ(share, 0);
  // Steady 3 % loss switches it on within a few seconds of reports...
  for (int i = 0; i < 16; ++i) {
    loss.add(0.03);
    share = fecPercentage(loss.value(), share);
  }
  EXPECT_GE(share, kFecMinPercent);
  // ...and a clean link switches it off again.
  for (int i = 0; i < 40; ++i) {
    loss.add(0.0);
    share = fecPercentage(loss.value(), share);
  }
  EXPECT_EQ(share, 0);
  // Out-of-range reports are clamped, never carried into the average as they stand.
  loss.add(-3.0);
  EXPECT_GE(*loss.value(), 0.0);
}

TEST(FecPolicyTest, TheReserveIsTheFecShareOfVideoAndFecTogether) {
  EXPECT_EQ(fecReserve(2000000, 0), 0);
  EXPECT_EQ(fecReserve(0, 25), 0);
  EXPECT_EQ(fecReserve(-5, 25), 0);
  // 25 FEC packets per 100 video packets: a fifth of the whole.
  EXPECT_EQ(fecReserve(2000000, 25), 400000);
  EXPECT_EQ(fecReserve(3000000, 50), 1000000);
  // No overflow at large rates.
  EXPECT_EQ(fecReserve(2000000000, 100), 1000000000);
}

TEST(FecPolicyTest, TheShareNeverPushesTheVideoUnderItsFloor) {
  struct Case {
    const char* name;
    int available, floor, wanted;
    FecShare expected;
  };
  const Case cases[] = {
      {"no FEC asked for", 2000000, 300000, 0, {0, 0}},
      {"room for all of it", 2000000, 300000, 25, {25, 400000}},
      {"the video at its floor: none", 300000, 300000, 25, {0, 0}},
      {"under the floor: none", 200000, 300000, 25, {0, 0}},
      // 345 kbit/s over a 300 kbit/s floor: 15 packets in 100 fit (345 × 100 / 115 = 300).
      {"a little room: a smaller share", 345000, 300000, 25, {15, 45000}},
      {"less than the least worth sending: none", 310000, 300000, 25, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FecShare share = fitFec(c.available, c.floor, c.wanted);
    EXPECT_EQ(share, c.expected);
    if (share.percentage > 0) {
      EXPECT_GE(c.available - share.reserve, c.floor);
    }
  }
}

}  // namespace
}  // namespace quelma::media
