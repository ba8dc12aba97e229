#include "runner/win/title_bar_theme.h"

#include <dwmapi.h>

namespace quelma::runner {

std::optional<bool> systemAppsUseDarkTheme() {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKeyPath, kAppsUseLightThemeValue, RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value == 0;
}

std::optional<bool> applyTitleBarTheme(HWND window) {
  const auto dark = systemAppsUseDarkTheme();
  if (!dark) return std::nullopt;
  const BOOL enabled = *dark ? TRUE : FALSE;
  // Systems without the attribute refuse it; the title bar then keeps the system's look.
  DwmSetWindowAttribute(window, kImmersiveDarkModeAttribute, &enabled, sizeof enabled);
  return dark;
}

}  // namespace quelma::runner
