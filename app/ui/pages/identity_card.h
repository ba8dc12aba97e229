#pragma once
// This computer's card: its Computer ID in three groups, a copy button, its name, and whether
// unattended access is on.

#include <QWidget>

#include "app/base/subscription.h"
#include "app/common/platform.h"
#include "app/session/unattended/unattended_model.h"
#include "app/ui/shell/presence_view.h"
#include "app/ui/theme/components.h"

class QToolButton;

namespace quelma {

class IdentityCard : public QuelmaCard {
public:
  static constexpr int kIllustrationFrom = 640;

  // Without an unattended model (a one-shot launch) it never says unattended access is on.
  IdentityCard(PresenceView& presence, QuelmaPlatform platform, UnattendedModel* unattended = nullptr,
               QWidget* parent = nullptr);

  QString computerIdText() const;
  // None before the device is registered.
  QToolButton* copyButton() const { return _copy; }
  bool illustrationShown() const;
  QStringList texts() const { return shownTexts(this); }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void rebuild();

  PresenceView& _presence;
  QuelmaPlatform _platform;
  UnattendedModel* _unattended;
  QWidget* _details = nullptr;
  QWidget* _illustration = nullptr;
  QLabel* _computerId = nullptr;
  QToolButton* _copy = nullptr;
  bool _copied = false;
  std::optional<std::string> _shownId;
  Subscription _changes;
  Subscription _unattendedChanges;
};

}  // namespace quelma
