#include "app/session/webrtc/damage_tracker.h"

#include <gtest/gtest.h>

namespace quelma {
namespace {

using namespace std::chrono_literals;
using Rects = std::vector<DamageRect>;

// 60 frames a second at most, a repeat after a second of stillness.
DamageTracker tracker(int width = 1920, int height = 1080) {
  DamageTracker t(width, height, 16666667ns, 1s);
  EXPECT_EQ(t.take(0ns)->regions, (Rects{{0, 0, width, height}}));  // the first picture is whole
  return t;
}

TEST(DamageTracker, MergesClipsAndAlignsWhatChanged) {
  struct Case {
    const char* what;
    Rects added;
    Rects expected;
  };
  const Case cases[] = {
      {"one rectangle, widened to even edges", {{3, 5, 10, 10}}, {{2, 4, 12, 12}}},
      {"apart rectangles stay apart", {{0, 0, 10, 10}, {100, 100, 10, 10}}, {{0, 0, 10, 10}, {100, 100, 10, 10}}},
      {"overlapping ones merge", {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 16, 16}}},
      {"touching ones merge", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 20, 10}}},
      {"a rectangle inside another adds nothing", {{0, 0, 100, 100}, {10, 10, 4, 4}}, {{0, 0, 100, 100}}},
      {"a chain merges into one", {{0, 0, 10, 10}, {40, 0, 10, 10}, {10, 0, 30, 2}}, {{0, 0, 50, 10}}},
      {"clipped to the area", {{-50, -50, 100, 100}, {1900, 1060, 500, 500}}, {{0, 0, 50, 50}, {1900, 1060, 20, 20}}},
      {"outside or empty: nothing", {{2000, 0, 10, 10}, {0, 0, 0, 10}, {5, 5, -3, 4}}, {}},
      {"huge values do not overflow", {{2147483600, 0, 2147483647, 10}, {-2147483647, 0, 2147483647, 4}}, {}},
  };
  for (const auto& c : cases) {
    auto t = tracker();
    for (const auto& rect : c.added) t.add(rect);
    EXPECT_EQ(t.pending(), c.expected) << c.what;
  }
}

TEST(DamageTracker, KeepsAFewRectanglesByMergingTheClosest) {
  auto t = tracker();
  // A grid of far-apart dots: more than the limit.
  for (int i = 0; i < 20; ++i) t.add({(i % 5) * 300, (i / 5) * 200, 4, 4});
  ASSERT_LE(t.pending().size(), DamageTracker::maxRects);
  // Every dot is still covered.
  for (int i = 0; i < 20; ++i) {
    const DamageRect dot{(i % 5) * 300, (i / 5) * 200, 4, 4};
    bool covered = false;
    for (const auto& r : t.pending()) covered = covered || unite(r, dot) == r;
    EXPECT_TRUE(covered) << i;
  }
}

TEST(DamageTracker, CapturesAtMostOncePerFrameAndNothingForNothingChanged) {
  auto t = tracker();
  // Nothing changed: a bare repeat shortly after the first picture, then nothing to take until
  // the refresh second is up, and then a bare repeat.
  EXPECT_FALSE(t.take(10ms));
  EXPECT_EQ(t.due(10ms), 100ms);
  ASSERT_TRUE(t.take(100ms));
  EXPECT_EQ(t.due(110ms), 1100ms);
  EXPECT_FALSE(t.take(1099ms));
  const auto repeat = t.take(1100ms);
  ASSERT_TRUE(repeat);
  EXPECT_TRUE(repeat->regions.empty());

  // A change long after the last capture goes at once; so does one right after it (the rate is
  // an average); the third in a row waits for the interval, and changes meanwhile join it.
  t.add({100, 100, 2, 2});
  EXPECT_EQ(t.due(1500ms), 1500ms);
  EXPECT_EQ(t.take(1500ms)->regions, (Rects{{100, 100, 2, 2}}));
  t.add({0, 0, 10, 10});
  EXPECT_EQ(t.due(1501ms), 1501ms);
  ASSERT_TRUE(t.take(1501ms));
  t.add({0, 0, 10, 10});
  EXPECT_EQ(t.due(1502ms), 1500ms + 16666667ns);
  EXPECT_FALSE(t.take(1502ms));
  t.add({8, 0, 10, 10});
  const auto capture = t.take(1517ms);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->regions, (Rects{{0, 0, 18, 10}}));
  EXPECT_TRUE(t.pending().empty());

  // Changes without pause are captured at the frame rate: sixty in a second, one more at most.
  int steady = 0;
  for (std::chrono::nanoseconds now = 2s; now < 3s; now += 1ms) {
    t.add({0, 0, 2, 2});
    if (t.take(now)) ++steady;
  }
  EXPECT_GE(steady, 59);
  EXPECT_LE(steady, 61);

  // A hundred and twenty changes a second merge into sixty captures, taken when due (the capture
  // thread sleeps until then), none lost: every change is in one of them.
  int captures = 0;
  int covered = 0;
  const auto tick = 8333333ns;
  for (int change = 0; change < 120; ++change) {
    const auto now = 3s + change * tick;
    t.add({change * 4, 0, 2, 2});
    const auto due = t.due(now);
    if (!due || *due >= now + tick) continue;
    const auto capture = t.take(*due);
    ASSERT_TRUE(capture);
    ++captures;
    for (const auto& region : capture->regions) covered += region.width / 4 + (region.width % 4 != 0);
  }
  EXPECT_GE(captures, 59);
  EXPECT_LE(captures, 61);
  EXPECT_EQ(covered + static_cast<int>(t.pending().size()), 120);
}

// A change the screen then rests on is followed by one bare repeat soon after (its packets show the
// far side at once whether the change's last packet was lost), then by the refresh only.
TEST(DamageTracker, RepeatsOnceShortlyAfterAChangeTheScreenRestsOn) {
  struct Case {
    std::chrono::nanoseconds refresh;
    std::chrono::nanoseconds followUp;
  };
  for (const Case& c : {Case{1s, 100ms}, Case{50ms, 50ms}}) {
    SCOPED_TRACE(c.refresh.count());
    DamageTracker t(640, 480, 16666667ns, c.refresh);
    ASSERT_TRUE(t.take(0ns));
    ASSERT_TRUE(t.take(c.followUp));  // after the first picture
    t.add({10, 10, 4, 4});
    EXPECT_EQ(t.take(5s)->regions, (Rects{{10, 10, 4, 4}}));
    EXPECT_EQ(t.due(5s + 1ms), 5s + c.followUp);
    EXPECT_FALSE(t.take(5s + c.followUp - 1ms));
    const auto followUp = t.take(5s + c.followUp);
    ASSERT_TRUE(followUp);
    EXPECT_TRUE(followUp->regions.empty());
    EXPECT_EQ(t.due(5s + c.followUp + 1ms), 5s + c.followUp + c.refresh);
  }
}

TEST(DamageTracker, ANewSizeIsAllChanged) {
  auto t = tracker();
  t.add({0, 0, 4, 4});
  t.resize(1280, 720);
  EXPECT_EQ(t.pending(), (Rects{{0, 0, 1280, 720}}));
  t.resize(0, 720);
  EXPECT_TRUE(t.pending().empty());
  t.add({0, 0, 4, 4});
  EXPECT_TRUE(t.pending().empty());
}

}  // namespace
}  // namespace quelma
