#include "plugin/win/win_tray_icon.h"

#include <shellapi.h>

#include <cwchar>

namespace quelma::plugin {

namespace {

NOTIFYICONDATAW iconData(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  return data;
}

}  // namespace

HICON trayIconFor(HWND window) {
  auto icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
  if (icon == nullptr) icon = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICONSM));
  if (icon == nullptr) icon = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON));
  if (icon == nullptr) icon = LoadIconW(nullptr, IDI_APPLICATION);
  return icon;
}

bool addTrayIcon(HWND window) {
  NOTIFYICONDATAW data = iconData(window);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = trayIconFor(window);
  // The tip field holds 128 units with its NUL; a longer tip is cut.
  wcsncpy(data.szTip, kTrayTip, std::size(data.szTip) - 1);
  return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void deleteTrayIcon(HWND window) {
  NOTIFYICONDATAW data = iconData(window);
  Shell_NotifyIconW(NIM_DELETE, &data);
}

HMENU createTrayMenu() {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  AppendMenuW(menu, MF_STRING | MF_GRAYED, kTrayMenuCaption, L"Unattended access on");
  AppendMenuW(menu, MF_STRING, kTrayMenuOpen, L"Open Quelma");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kTrayMenuQuit, L"Quit Quelma\u2026");
  return menu;
}

void handleTrayCallback(HWND window, LPARAM lparam, const TrayCallbacks& callbacks) {
  switch (LOWORD(lparam)) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
      if (callbacks.open) callbacks.open();
      return;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU: {
      HMENU menu = createTrayMenu();
      if (menu == nullptr) return;
      POINT cursor{};
      GetCursorPos(&cursor);
      // Without this the menu does not close when the person clicks elsewhere.
      SetForegroundWindow(window);
      const UINT chosen = static_cast<UINT>(
          TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD, cursor.x, cursor.y, 0, window, nullptr));
      PostMessageW(window, WM_NULL, 0, 0);
      DestroyMenu(menu);
      if (chosen == kTrayMenuOpen) {
        if (callbacks.open) callbacks.open();
      } else if (chosen == kTrayMenuQuit) {
        if (callbacks.confirmQuit && callbacks.confirmQuit() && callbacks.quit) callbacks.quit();
      }
      return;
    }
    default: return;
  }
}

}  // namespace quelma::plugin
