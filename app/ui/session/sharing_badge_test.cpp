#include "app/ui/session/sharing_badge.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>

#include "app/base/testing/run_task.h"
#include "app/ui/session/testing/fake_session_models.h"

namespace quelma {
namespace {

using testing::FakeHostModel;

Session session(std::string id) {
  Session s;
  s.id = std::move(id);
  return s;
}

// The badge follows a real top-level window: it shows only while the screen is shared and that
// window is out of sight, and its buttons stop, open and quit.
TEST(SharingBadgeTest, ShowsWhileSharingWithTheWindowOutOfSight) {
  FakeHostModel host;
  int quits = 0;
  QWidget window;
  window.resize(400, 300);
  window.show();
  ASSERT_TRUE(testing::runEventsUntil([&] { return window.isVisible(); }));
  SharingBadge badge({&host, QuelmaPlatform::linux, [&] { ++quits; }});
  badge.follow(&window);
  EXPECT_FALSE(badge.isVisible());

  host.set(HostConnecting{session("s1"), "123456789", std::string("Ada's laptop")});
  EXPECT_FALSE(badge.isVisible()) << "the window itself shows the session";
  window.hide();
  ASSERT_TRUE(testing::runEventsUntil([&] { return badge.isVisible(); }));
  EXPECT_EQ(badge.whoText(), QStringLiteral("With Computer 123 456 789 (Ada's laptop)"));
  host.set(HostActive{std::nullopt, std::nullopt, session("s1"), "123456789", std::nullopt});
  EXPECT_TRUE(badge.isVisible());
  EXPECT_EQ(badge.whoText(), QStringLiteral("With Computer 123 456 789"));

  badge.findChild<QPushButton*>(QStringLiteral("badgeStopSharing"))->click();
  EXPECT_EQ(host.stops, 1);
  badge.findChild<QPushButton*>(QStringLiteral("badgeQuit"))->click();
  EXPECT_EQ(quits, 1);
  badge.findChild<QPushButton*>(QStringLiteral("badgeOpen"))->click();
  ASSERT_TRUE(testing::runEventsUntil([&] { return window.isVisible() && !badge.isVisible(); }));

  window.showMinimized();
  ASSERT_TRUE(testing::runEventsUntil([&] { return badge.isVisible(); })) << "minimised counts as out of sight";
  host.set(HostIdle{});
  EXPECT_FALSE(badge.isVisible()) << "gone when the session ends";
}

}  // namespace
}  // namespace quelma
