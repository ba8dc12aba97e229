#include "app/ui/shell/theme_switch.h"

#include "app/ui/theme/icons.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

ThemeSwitch::ThemeSwitch(ThemeController& theme, QWidget* parent)
    : QToolButton(parent), _theme(theme), _changes(theme.addListener([this] { rebuild(); })) {
  setIconSize(QSize(20, 20));
  setCursor(Qt::PointingHandCursor);
  connect(this, &QToolButton::clicked, this, [this] { _theme.toggle(); });
  rebuild();
}

void ThemeSwitch::rebuild() {
  const bool dark = _theme.isDark();
  // The palette may not have switched yet when this runs: pick the muted colour of the target theme.
  const QColor muted = dark ? QuelmaPalette::darkPalette().mutedText : QuelmaPalette::light().mutedText;
  setIcon(makeIcon(dark ? QuelmaIcon::darkMode : QuelmaIcon::lightMode, muted));
  setToolTip(dark ? QStringLiteral("Switch to light") : QStringLiteral("Switch to dark"));
  setAccessibleName(toolTip());
}

}  // namespace quelma
