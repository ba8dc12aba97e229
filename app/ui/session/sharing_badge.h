#pragma once
// While this computer shares its screen, a small window of our own that says so whenever the main
// window is out of sight (hidden in the tray, minimised, or behind a desktop without a tray): who
// sees the screen, "Stop sharing", "Open Quelma" and "Quit". It stays above other windows, takes no
// focus, and sits at the top of the screen, out of the way of what is being shared.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/base/subscription.h"
#include "app/common/platform.h"
#include "app/ui/session/session_models.h"

class QLabel;

namespace quelma {

struct SharingBadgeInputs {
  HostScreenModel* host = nullptr;
  QuelmaPlatform platform = currentPlatform();
  // Ends the program (the native side's quit: the window closes for good).
  std::function<void()> quit;
};

class SharingBadge : public QWidget {
public:
  explicit SharingBadge(SharingBadgeInputs inputs);
  ~SharingBadge() override;

  // The window whose visibility decides whether the badge is needed (the main window).
  void follow(QWidget* window);
  // True while the host model is connecting or sharing.
  bool sharing() const;
  QString whoText() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void refresh();
  void place();

  SharingBadgeInputs _in;
  QPointer<QWidget> _window;
  QLabel* _title = nullptr;
  QLabel* _who = nullptr;
  Subscription _hostChanges;
};

}  // namespace quelma
