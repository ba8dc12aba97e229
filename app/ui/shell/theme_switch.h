#pragma once
// The light/dark switch of the top row: shows the icon of the theme in effect and toggles it.

#include <QToolButton>

#include "app/base/subscription.h"
#include "app/ui/theme/theme_controller.h"

namespace quelma {

class ThemeSwitch : public QToolButton {
public:
  explicit ThemeSwitch(ThemeController& theme, QWidget* parent = nullptr);

private:
  void rebuild();

  ThemeController& _theme;
  Subscription _changes;
};

}  // namespace quelma
