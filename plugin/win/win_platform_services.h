#pragma once
// The desktop services on Windows: the computer's name, the clipboard, the main window (the root
// ancestor of the view's window), the tray icon, the quit confirmation, the Run-key entry and the
// platform-thread dispatcher.

#include <windows.h>

#include "plugin/core/platform_services.h"
#include "plugin/win/platform_thread_dispatcher.h"

namespace quelma::plugin {

inline constexpr const wchar_t* kQuitConfirmTitle = L"Quit Quelma?";
inline constexpr const wchar_t* kQuitConfirmText =
    L"This PC can't be reached with your unattended password until Quelma opens again (it opens at your next "
    L"sign-in).";

class WinPlatformServices final : public PlatformServices {
public:
  // `viewWindow` is the view's HWND (null when there is none); construction happens on the
  // platform thread, which the dispatcher then serves.
  explicit WinPlatformServices(HWND viewWindow);
  ~WinPlatformServices() override;

  std::variant<std::string, SystemError> computerName() override;
  std::int64_t clipboardChangeCount() override;
  ClipboardReadResult clipboardRead() override;
  ClipboardWriteResult clipboardWrite(const std::string& text) override;
  bool hasMainWindow() override;
  bool mainWindowHidden() override;
  void bringToFront() override;
  void hideMainWindow() override;
  bool showWithAttention() override;
  std::optional<SystemError> setAlwaysOnTop(bool onTop) override;
  void postClose() override;
  void postQuit() override;
  bool showTrayIcon(TrayActions actions) override;
  void removeTrayIcon() override;
  bool handleTrayMessage(std::intptr_t lparam) override;
  unsigned taskbarCreatedMessage() override { return _taskbarCreatedMessage; }
  bool confirmQuit() override;
  bool launchAtLogin() override;
  std::optional<SystemError> setLaunchAtLogin(bool enabled) override;
  bool dispatch(std::function<void()> task) override;

  // Looked up on every use: the runner re-parents the view after the plug-ins register.
  HWND mainWindow() const;
  const PlatformThreadDispatcher& dispatcher() const { return _dispatcher; }

private:
  HWND _viewWindow;
  PlatformThreadDispatcher _dispatcher;
  UINT _taskbarCreatedMessage = 0;
  HWND _trayWindow = nullptr;  // the window the icon is registered for, while it is shown
  TrayActions _trayActions;
};

}  // namespace quelma::plugin
