#pragma once
// This computer's card: its Computer ID in three groups, a copy button and its name.

#include <QWidget>

#include "app/base/subscription.h"
#include "app/common/platform.h"
#include "app/ui/shell/presence_view.h"
#include "app/ui/theme/components.h"

class QToolButton;

namespace quelma {

class IdentityCard : public QuelmaCard {
public:
  static constexpr int kIllustrationFrom = 640;

  IdentityCard(PresenceView& presence, QuelmaPlatform platform, QWidget* parent = nullptr);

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
  QWidget* _details = nullptr;
  QWidget* _illustration = nullptr;
  QLabel* _computerId = nullptr;
  QToolButton* _copy = nullptr;
  bool _copied = false;
  std::optional<std::string> _shownId;
  Subscription _changes;
};

}  // namespace quelma
