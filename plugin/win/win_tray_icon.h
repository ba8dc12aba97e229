#pragma once
// The notification-area icon shown while Quelma keeps running for unattended access, its menu,
// and what a click on it does.

#include <windows.h>

#include <functional>

namespace quelma::plugin {

inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayCallbackMessage = WM_APP + 0x58;
inline constexpr const wchar_t* kTrayTip = L"Quelma \u00B7 Unattended access on";

// Menu item ids; 0 is also what TrackPopupMenu answers when nothing was chosen.
inline constexpr UINT kTrayMenuCaption = 0;
inline constexpr UINT kTrayMenuOpen = 1;
inline constexpr UINT kTrayMenuQuit = 2;

// The window's small icon, else its class's small icon, else its class's icon, else the
// system's default application icon.
HICON trayIconFor(HWND window);
// Adds icon 1 for the window (NIM_ADD); false when the shell refused it.
bool addTrayIcon(HWND window);
void deleteTrayIcon(HWND window);

// "Unattended access on" (greyed caption), "Open Quelma", a separator, "Quit Quelma…". The caller
// destroys it.
HMENU createTrayMenu();

struct TrayCallbacks {
  std::function<void()> open;
  // The quit confirmation; true when the person chose OK.
  std::function<bool()> confirmQuit;
  std::function<void()> quit;
};

// One tray callback message for `window` (the low word of lparam is the mouse message): a left
// click opens, a right click or the context-menu key shows the menu at the cursor. Anything else
// is ignored.
void handleTrayCallback(HWND window, LPARAM lparam, const TrayCallbacks& callbacks);

}  // namespace quelma::plugin
