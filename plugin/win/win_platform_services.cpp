#include "plugin/win/win_platform_services.h"

#include <string>
#include <vector>

#include "plugin/core/plugin_log.h"
#include "plugin/win/win_clipboard.h"
#include "plugin/win/win_launch_at_login.h"
#include "plugin/win/win_text.h"
#include "plugin/win/win_tray_icon.h"

namespace quelma::plugin {

WinPlatformServices::WinPlatformServices(HWND viewWindow) : _viewWindow(viewWindow) {
  _taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
  if (_dispatcher.window() == nullptr) {
    log("FATAL: the platform-thread dispatcher has no window (CreateWindowExW failed, GetLastError=" +
        std::to_string(_dispatcher.creationError()) +
        "); events from the plug-in to the application cannot be delivered");
  }
}

WinPlatformServices::~WinPlatformServices() { removeTrayIcon(); }

HWND WinPlatformServices::mainWindow() const {
  if (_viewWindow == nullptr || !IsWindow(_viewWindow)) return nullptr;
  return GetAncestor(_viewWindow, GA_ROOT);
}

std::variant<std::string, SystemError> WinPlatformServices::computerName() {
  DWORD size = 0;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size)) {
    const DWORD error = GetLastError();
    if (error != ERROR_MORE_DATA) return SystemError{static_cast<std::int64_t>(error)};
  }
  if (size == 0) return SystemError{ERROR_INVALID_DATA};
  std::vector<wchar_t> name(size);
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return SystemError{static_cast<std::int64_t>(GetLastError())};
  }
  return utf8FromUtf16(std::wstring_view(name.data(), size));
}

std::int64_t WinPlatformServices::clipboardChangeCount() { return plugin::clipboardChangeCount(); }

ClipboardReadResult WinPlatformServices::clipboardRead() { return readClipboardText(mainWindow()); }

ClipboardWriteResult WinPlatformServices::clipboardWrite(const std::string& text) {
  return writeClipboardText(mainWindow(), text);
}

bool WinPlatformServices::hasMainWindow() { return mainWindow() != nullptr; }

bool WinPlatformServices::mainWindowHidden() {
  HWND window = mainWindow();
  return window != nullptr && !IsWindowVisible(window);
}

void WinPlatformServices::bringToFront() {
  HWND window = mainWindow();
  if (window == nullptr) return;
  ShowWindow(window, SW_SHOW);
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
}

void WinPlatformServices::hideMainWindow() {
  if (HWND window = mainWindow()) ShowWindow(window, SW_HIDE);
}

bool WinPlatformServices::showWithAttention() {
  HWND window = mainWindow();
  if (window == nullptr) return false;
  if (IsIconic(window)) {
    ShowWindow(window, SW_RESTORE);
  } else if (!IsWindowVisible(window)) {
    ShowWindow(window, SW_SHOWNORMAL);
  }
  SetForegroundWindow(window);
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = window;
  flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;  // caption and taskbar button, until it is in front
  flash.uCount = 0;
  flash.dwTimeout = 0;
  FlashWindowEx(&flash);
  return true;
}

std::optional<SystemError> WinPlatformServices::setAlwaysOnTop(bool onTop) {
  HWND window = mainWindow();
  if (window == nullptr) return SystemError{ERROR_INVALID_WINDOW_HANDLE};
  if (onTop && !IsWindowVisible(window)) ShowWindow(window, SW_SHOWMINNOACTIVE);
  if (!SetWindowPos(window, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
    return SystemError{static_cast<std::int64_t>(GetLastError())};
  }
  return std::nullopt;
}

void WinPlatformServices::postClose() {
  if (HWND window = mainWindow()) PostMessageW(window, WM_CLOSE, 0, 0);
}

void WinPlatformServices::postQuit() { PostQuitMessage(0); }

bool WinPlatformServices::showTrayIcon(TrayActions actions) {
  HWND window = mainWindow();
  if (window == nullptr || !addTrayIcon(window)) return false;
  _trayWindow = window;
  _trayActions = std::move(actions);
  return true;
}

void WinPlatformServices::removeTrayIcon() {
  if (_trayWindow == nullptr) return;
  deleteTrayIcon(_trayWindow);
  _trayWindow = nullptr;
}

bool WinPlatformServices::handleTrayMessage(std::intptr_t lparam) {
  HWND window = _trayWindow != nullptr ? _trayWindow : mainWindow();
  if (window == nullptr) return true;
  TrayCallbacks callbacks;
  // A click that arrives while no actions are known still brings the window forward.
  callbacks.open = _trayActions.open ? _trayActions.open : [this] { bringToFront(); };
  callbacks.confirmQuit = [this] { return confirmQuit(); };
  callbacks.quit = _trayActions.quit;
  handleTrayCallback(window, static_cast<LPARAM>(lparam), callbacks);
  return true;
}

bool WinPlatformServices::confirmQuit() {
  return MessageBoxW(mainWindow(), kQuitConfirmText, kQuitConfirmTitle,
                     MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND) == IDOK;
}

bool WinPlatformServices::launchAtLogin() { return launchAtLoginEnabled(); }

std::optional<SystemError> WinPlatformServices::setLaunchAtLogin(bool enabled) {
  return setLaunchAtLoginEnabled(enabled);
}

bool WinPlatformServices::dispatch(std::function<void()> task) { return _dispatcher.dispatch(std::move(task)); }

std::unique_ptr<PlatformServices> makePlatformServices(void* viewWindow) {
  return std::make_unique<WinPlatformServices>(static_cast<HWND>(viewWindow));
}

}  // namespace quelma::plugin
