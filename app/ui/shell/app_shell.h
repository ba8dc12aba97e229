#pragma once
// The frame of the window: the title strip, then the body (sidebar when wide enough, and the
// content column with the top row, the notice banner and the current page), with the session
// overlay stacked above the body.

#include <QWidget>
#include <functional>

#include "app/base/subscription.h"
#include "app/common/platform.h"
#include "app/ui/shell/destinations.h"
#include "app/ui/shell/presence_view.h"
#include "app/ui/theme/theme_controller.h"

class QScrollArea;
class QHBoxLayout;

namespace quelma {

class QuelmaSidebar;
class QuelmaTitleBar;
class StatusPill;

struct AppShellParts {
  PresenceView* presence = nullptr;
  ThemeController* theme = nullptr;
  // Builds the page of a destination; the shell owns what it returns.
  std::function<QWidget*(QuelmaDestination)> pageBuilder;
  QWidget* noticeBanner = nullptr;  // owned by the shell
  QWidget* overlay = nullptr;       // owned by the shell; hides itself when it shows nothing
  QWidget* accountChip = nullptr;   // none in a one-shot launch
  bool oneShot = false;
  QuelmaPlatform platform = currentPlatform();
};

class AppShell : public QWidget {
public:
  // The body shows the sidebar from this width on.
  static constexpr int kSidebarBreakpoint = 680;
  static constexpr int kContentMaxWidth = 980;

  explicit AppShell(AppShellParts parts, QWidget* parent = nullptr);

  void select(QuelmaDestination destination);
  QuelmaDestination current() const { return _current; }
  bool sidebarShown() const;
  QuelmaSidebar* sidebar() const { return _sidebar; }
  QWidget* page() const { return _page; }
  StatusPill* presencePill() const { return _pill; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void rebuildPill();
  void layoutBody();

  AppShellParts _parts;
  QuelmaDestination _current = QuelmaDestination::home;
  QuelmaTitleBar* _titleBar = nullptr;
  QWidget* _bodyHost = nullptr;
  QWidget* _body = nullptr;
  QuelmaSidebar* _sidebar = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _page = nullptr;
  QHBoxLayout* _topRow = nullptr;
  StatusPill* _pill = nullptr;
  Subscription _presenceChanges;
};

}  // namespace quelma
