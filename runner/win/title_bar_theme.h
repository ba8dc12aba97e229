#pragma once
// The title bar follows the system's app mode: dark when the current user's "AppsUseLightTheme"
// is 0, light otherwise, unchanged when the setting cannot be read.

#include <windows.h>

#include <optional>

namespace quelma::runner {

inline constexpr const wchar_t* kPersonalizeKeyPath =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr const wchar_t* kAppsUseLightThemeValue = L"AppsUseLightTheme";
// DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 and later); older SDK headers lack the name.
inline constexpr DWORD kImmersiveDarkModeAttribute = 20;

// True for dark, false for light; nothing when the value is missing or not a 32-bit number.
std::optional<bool> systemAppsUseDarkTheme();
// Applies the setting to the window's title bar; returns what was applied (nothing: unchanged).
// Called at creation and again on WM_DWMCOLORIZATIONCOLORCHANGED.
std::optional<bool> applyTitleBarTheme(HWND window);

}  // namespace quelma::runner
