#include "app/session/webrtc/media/monitor_choice.h"

#include <gtest/gtest.h>

namespace quelma::media {
namespace {

const std::vector<MonitorInfo> sideBySide{{"left", 0, 0, 1920, 1080, false}, {"right", 1920, 0, 1920, 1080, true}};

TEST(MonitorChoiceTest, SharesThePrimaryTheWishedMonitorOrTheWholeScreen) {
  struct Case {
    const char* what;
    std::optional<MonitorWish> wish;
    SharedRect area;
    MonitorChoice shared;
    bool fellBack;
  };
  const Case cases[] = {
      {"no wish: the primary", std::nullopt, {1920, 0, 1920, 1080}, std::size_t{1}, false},
      {"the left one by name", MonitorWish{false, "left", {}}, {0, 0, 1920, 1080}, std::size_t{0}, false},
      {"all", MonitorWish{true, {}, {}}, {0, 0, 3840, 1080}, AllMonitors{}, false},
      {"a monitor gone", MonitorWish{false, "projector", {}}, {1920, 0, 1920, 1080}, std::size_t{1}, true},
  };
  for (const auto& c : cases) {
    const auto selection = selectMonitor(sideBySide, 3840, 1080, c.wish);
    EXPECT_EQ(selection.area, c.area) << c.what;
    EXPECT_EQ(selection.message.monitors, sideBySide) << c.what;
    EXPECT_EQ(selection.message.shared, c.shared) << c.what;
    EXPECT_EQ(selection.message.fellBack, c.fellBack) << c.what;
  }
}

TEST(MonitorChoiceTest, AWishFollowsItsMonitorByNameWhenTheListChangesOrder) {
  const auto wish = wishFor(std::size_t{0}, sideBySide);
  ASSERT_TRUE(wish);
  const std::vector<MonitorInfo> reordered{sideBySide[1], sideBySide[0]};
  const auto selection = selectMonitor(reordered, 3840, 1080, wish);
  EXPECT_EQ(selection.area, (SharedRect{0, 0, 1920, 1080}));
  EXPECT_EQ(selection.message.shared, MonitorChoice{std::size_t{1}});
  EXPECT_FALSE(wishFor(std::size_t{2}, sideBySide));

  // Unnamed monitors are known by their geometry.
  const std::vector<MonitorInfo> unnamed{{"", 0, 0, 800, 600, true}, {"", 800, 0, 800, 600, false}};
  const auto second = wishFor(std::size_t{1}, unnamed);
  EXPECT_EQ(selectMonitor(unnamed, 1600, 600, second).area, (SharedRect{800, 0, 800, 600}));
}

TEST(MonitorChoiceTest, CutsToTheScreenAndBoundsTheList) {
  // Mid-change a monitor can reach past the screen, or lie wholly outside it.
  const std::vector<MonitorInfo> stale{{"a", 0, 0, 1920, 1080, true}, {"b", 5000, 0, 800, 600, false}};
  const auto selection = selectMonitor(stale, 1280, 720, std::nullopt);
  EXPECT_EQ(selection.area, (SharedRect{0, 0, 1280, 720}));
  EXPECT_EQ(selection.message.monitors.size(), 1u);

  std::vector<MonitorInfo> many;
  for (int i = 0; i < 20; ++i) many.push_back({"m" + std::to_string(i), i * 10, 0, 10, 10, i == 19});
  const auto bounded = selectMonitor(many, 200, 10, std::nullopt);
  EXPECT_TRUE(monitorsMessageValid(bounded.message));
  EXPECT_EQ(bounded.message.monitors.size(), monitorsLimit);

  // No monitor known: the whole screen as the one monitor.
  const auto none = selectMonitor({}, 1024, 768, std::nullopt);
  EXPECT_EQ(none.area, (SharedRect{0, 0, 1024, 768}));
  EXPECT_TRUE(monitorsMessageValid(none.message));
}

// Picks on injected time: what is taken when, for a single pick, a burst, and picks spaced out.
TEST(MonitorPickPacerTest, OnePickAtOnceThenAtMostOnePerSpacingTheLastWinning) {
  using namespace std::chrono_literals;
  struct Step {
    int atMs;
    std::optional<MonitorChoice> offered;  // none: the timer fires (takeDue)
    std::optional<MonitorChoice> taken;
    std::optional<int> dueMs;  // after the step
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const MonitorChoice zero = std::size_t{0};
  const MonitorChoice one = std::size_t{1};
  const MonitorChoice all = AllMonitors{};
  const Case cases[] = {
      {"a single pick goes at once", {{0, one, one, std::nullopt}}},
      {"a burst: the first at once, only the last at the spacing's end",
       {{0, zero, zero, std::nullopt},
        {10, one, std::nullopt, 250},
        {20, all, std::nullopt, 250},
        {30, zero, std::nullopt, 250},
        {249, std::nullopt, std::nullopt, 250},
        {250, std::nullopt, zero, std::nullopt},
        {251, std::nullopt, std::nullopt, std::nullopt}}},
      {"a pick right after a held one was taken waits again",
       {{0, zero, zero, std::nullopt},
        {100, one, std::nullopt, 250},
        {250, std::nullopt, one, std::nullopt},
        {300, all, std::nullopt, 500},
        {500, std::nullopt, all, std::nullopt}}},
      {"picks spaced out all go at once",
       {{0, zero, zero, std::nullopt}, {250, one, one, std::nullopt}, {900, all, all, std::nullopt}}},
      {"a late timer: a new pick past the spacing goes at once and drops the held one",
       {{0, zero, zero, std::nullopt},
        {100, one, std::nullopt, 250},
        {400, all, all, std::nullopt},
        {401, std::nullopt, std::nullopt, std::nullopt}}},
  };
  const MonitorPickPacer::Time start{};
  for (const auto& c : cases) {
    MonitorPickPacer pacer;
    for (const auto& step : c.steps) {
      const auto now = start + std::chrono::milliseconds(step.atMs);
      const auto taken = step.offered ? pacer.offer(*step.offered, now) : pacer.takeDue(now);
      EXPECT_EQ(taken, step.taken) << c.what << " at " << step.atMs;
      const auto due = pacer.due();
      EXPECT_EQ(due ? std::optional<int>(static_cast<int>((*due - start) / 1ms)) : std::nullopt, step.dueMs)
          << c.what << " at " << step.atMs;
    }
  }
}

}  // namespace
}  // namespace quelma::media
