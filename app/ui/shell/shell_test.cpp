#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "app/ui/shell/app_shell.h"
#include "app/ui/shell/presence_pill.h"
#include "app/ui/shell/sidebar.h"
#include "app/ui/shell/testing/fake_presence.h"
#include "app/ui/shell/theme_switch.h"
#include "app/ui/theme/quelma_theme.h"
#include "app/ui/theme/status_pill.h"

namespace quelma {
namespace {

using testing::FakePresence;

struct ShellFixture {
  FakePresence presence;
  ThemeController theme{[] { return false; }};
  std::unique_ptr<AppShell> shell;

  explicit ShellFixture(bool oneShot = false, QWidget* chip = nullptr) {
    AppShellParts parts;
    parts.presence = &presence;
    parts.theme = &theme;
    parts.pageBuilder = [](QuelmaDestination d) { return new QLabel(destinationLabel(d)); };
    parts.accountChip = chip;
    parts.oneShot = oneShot;
    shell = std::make_unique<AppShell>(std::move(parts));
  }

  void resize(int width) {
    shell->resize(width, 700);
    shell->show();
    QApplication::processEvents();
  }
};

TEST(AppShellTest, SidebarNeedsSixHundredEightyPixelsAndTheDestinationSurvives) {
  ShellFixture f;
  f.resize(900);
  ASSERT_TRUE(f.shell->sidebarShown());
  f.shell->sidebar()->item(QuelmaDestination::security)->click();
  EXPECT_EQ(f.shell->current(), QuelmaDestination::security);
  EXPECT_EQ(qobject_cast<QLabel*>(f.shell->page())->text(), QStringLiteral("Security"));

  f.resize(679);
  EXPECT_FALSE(f.shell->sidebarShown());
  EXPECT_EQ(f.shell->current(), QuelmaDestination::security);

  f.resize(680);
  EXPECT_TRUE(f.shell->sidebarShown());
  EXPECT_EQ(f.shell->current(), QuelmaDestination::security);
  EXPECT_TRUE(f.shell->sidebar()->item(QuelmaDestination::security)->isChecked());
  EXPECT_FALSE(f.shell->sidebar()->item(QuelmaDestination::home)->isChecked());
}

// A page wider than the window can be scrolled to, not cut off.
TEST(AppShellTest, APageWiderThanTheWindowScrollsSideways) {
  FakePresence presence;
  ThemeController theme{[] { return false; }};
  AppShellParts parts;
  parts.presence = &presence;
  parts.theme = &theme;
  parts.pageBuilder = [](QuelmaDestination) {
    auto* wide = new QLabel(QStringLiteral("wide"));
    wide->setMinimumWidth(900);
    return wide;
  };
  AppShell shell(std::move(parts));
  shell.resize(700, 600);
  shell.show();
  QApplication::processEvents();
  auto* scroll = shell.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
  EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
}

TEST(AppShellTest, OneShotLaunchHasNoAccountChip) {
  ShellFixture normal(false, new QLabel(QStringLiteral("chip")));
  EXPECT_NE(normal.shell->sidebar()->accountChip(), nullptr);
  ShellFixture oneShot(true, new QLabel(QStringLiteral("chip")));
  EXPECT_EQ(oneShot.shell->sidebar()->accountChip(), nullptr);
}

TEST(AppShellTest, PresencePillFollowsThePresence) {
  ShellFixture f;
  QuelmaTheme::apply(nullptr, QuelmaPalette::light());
  const auto& p = QuelmaTheme::palette();
  EXPECT_EQ(f.shell->presencePill()->label(), QStringLiteral("Connecting\u2026"));
  EXPECT_EQ(f.shell->presencePill()->dotColour(), p.mutedText);

  f.presence.set(PresenceStatus::online);
  EXPECT_EQ(f.shell->presencePill()->label(), QStringLiteral("Online"));
  EXPECT_EQ(f.shell->presencePill()->dotColour(), p.success);

  f.presence.set(PresenceStatus::offline, BackendFailure::network);
  EXPECT_EQ(f.shell->presencePill()->label(), QStringLiteral("Offline"));
  EXPECT_EQ(f.shell->presencePill()->dotColour(), p.error);
  EXPECT_FALSE(f.shell->presencePill()->toolTip().isEmpty());
}

TEST(ThemeSwitchTest, TooltipNamesTheOtherThemeAndPressingToggles) {
  ThemeController theme([] { return true; });
  ThemeSwitch button(theme);
  EXPECT_EQ(button.toolTip(), QStringLiteral("Switch to light"));
  button.click();
  EXPECT_EQ(theme.mode(), ThemeMode::light);
  EXPECT_EQ(button.toolTip(), QStringLiteral("Switch to dark"));
}

TEST(QuelmaSidebarTest, FooterNamesTheDeviceWord) {
  QuelmaSidebar sidebar(QuelmaDestination::home, {}, nullptr, QuelmaPlatform::windows);
  EXPECT_EQ(sidebar.findChild<QLabel*>(QStringLiteral("footer"))->text(), QStringLiteral("Your PC,\nYour Control"));
}

}  // namespace
}  // namespace quelma
