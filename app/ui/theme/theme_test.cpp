#include <gtest/gtest.h>

#include "app/base/testing/fake_clock.h"
#include "app/ui/theme/components.h"
#include "app/ui/theme/countdown_text.h"
#include "app/ui/theme/quelma_palette.h"
#include "app/ui/theme/theme_controller.h"

namespace quelma {
namespace {

using std::chrono::seconds;

TEST(ThemeControllerTest, SetNotifiesOnlyOnChangeAndToggleLeavesTheSystem) {
  bool systemDark = true;
  ThemeController theme([&] { return systemDark; });
  int changes = 0;
  auto subscription = theme.addListener([&] { ++changes; });

  EXPECT_TRUE(theme.isDark());
  theme.set(ThemeMode::system);
  EXPECT_EQ(changes, 0);

  theme.toggle();  // system dark -> light
  EXPECT_EQ(theme.mode(), ThemeMode::light);
  theme.toggle();  // -> dark, no longer following the system
  EXPECT_EQ(theme.mode(), ThemeMode::dark);
  systemDark = false;
  EXPECT_TRUE(theme.isDark());
  EXPECT_EQ(changes, 2);
}

TEST(QuelmaPaletteTest, SuccessReadsGreenErrorReadsRedAndBlendEndsOnBothPalettes) {
  for (const QuelmaPalette* p : {&QuelmaPalette::light(), &QuelmaPalette::darkPalette()}) {
    EXPECT_GT(p->success.green(), p->success.red());
    EXPECT_GT(p->error.red(), p->error.green());
  }
  EXPECT_EQ(QuelmaPalette::lerp(QuelmaPalette::light(), QuelmaPalette::darkPalette(), 0), QuelmaPalette::light());
  EXPECT_EQ(QuelmaPalette::lerp(QuelmaPalette::light(), QuelmaPalette::darkPalette(), 1), QuelmaPalette::darkPalette());
}

TEST(DetailRowTest, MissingValueShowsDash) {
  DetailRow row(QStringLiteral("Name"), std::nullopt);
  EXPECT_EQ(row.valueText(), QStringLiteral("—"));
  DetailRow filled(QStringLiteral("Name"), QStringLiteral("Ada"));
  EXPECT_EQ(filled.valueText(), QStringLiteral("Ada"));
}

TEST(CountdownTextTest, CountsDownToZeroAndRestartsOnANewDuration) {
  FakeClock clock;
  CountdownText countdown(clock);
  countdown.setDuration(seconds(3));
  EXPECT_EQ(countdown.text(), QStringLiteral("Expires in 3 s"));

  clock.advance(seconds(1));
  clock.runDue();
  EXPECT_EQ(countdown.text(), QStringLiteral("Expires in 2 s"));
  // The same duration again does not restart it.
  countdown.setDuration(seconds(3));
  EXPECT_EQ(countdown.text(), QStringLiteral("Expires in 2 s"));

  for (int i = 0; i < 5; ++i) {
    clock.advance(seconds(1));
    clock.runDue();
  }
  EXPECT_EQ(countdown.text(), QStringLiteral("Expires in 0 s"));
  EXPECT_EQ(clock.pendingTimers(), 0u);  // stopped at zero

  countdown.setDuration(seconds(60));
  EXPECT_EQ(countdown.text(), QStringLiteral("Expires in 60 s"));
  countdown.restart(seconds(60));
  clock.advance(seconds(1));
  clock.runDue();
  EXPECT_EQ(countdown.text(), QStringLiteral("Expires in 59 s"));
}

TEST(CountdownTextTest, MinutesFormatPadsSeconds) {
  EXPECT_EQ(CountdownText::minutesFormat(seconds(65)), QStringLiteral("Expires in 1:05"));
  EXPECT_EQ(CountdownText::minutesFormat(seconds(59)), QStringLiteral("Expires in 0:59"));
}

}  // namespace
}  // namespace quelma
