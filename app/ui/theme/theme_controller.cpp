#include "app/ui/theme/theme_controller.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

namespace quelma {

ThemeController::ThemeController(SystemIsDark systemIsDark) : _systemIsDark(std::move(systemIsDark)) {
  if (!_systemIsDark) _systemIsDark = &ThemeController::platformPrefersDark;
}

void ThemeController::set(ThemeMode mode) {
  if (mode == _mode) return;
  _mode = mode;
  notifyListeners();
}

bool ThemeController::isDark() const {
  switch (_mode) {
    case ThemeMode::dark: return true;
    case ThemeMode::light: return false;
    case ThemeMode::system: return _systemIsDark();
  }
  return false;
}

bool ThemeController::platformPrefersDark() {
  if (qGuiApp == nullptr) return false;
  // Qt 6.4 has no colour-scheme hint; the platform theme's window colour carries the preference.
  const QColor window = QGuiApplication::palette().color(QPalette::Window);
  return window.lightness() < 128;
}

}  // namespace quelma
