#pragma once
// The desktop services on Linux, over Qt and X11: the host name, QClipboard with a change counter
// (or a desktop session's clipboard, while one shares the screen), the main window, QSystemTrayIcon, an XDG autostart
// entry.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "plugin/core/platform_services.h"

class QSystemTrayIcon;
class QMenu;

namespace quelma::plugin {

class LinuxPlatformServices final : public PlatformServices {
public:
  // `viewWindow` is the X11 id of the runner's window (null when there is none yet);
  // `sessionClipboard`, when given, serves the clipboard while a session names it active.
  explicit LinuxPlatformServices(void* viewWindow, std::unique_ptr<SessionClipboard> sessionClipboard = nullptr);
  ~LinuxPlatformServices() override;

  std::variant<std::string, SystemError> computerName() override;
  std::int64_t clipboardChangeCount() override;
  ClipboardReadResult clipboardRead() override;
  ClipboardWriteResult clipboardWrite(const std::string& text) override;
  void setRemoteDesktopTarget(const RemoteDesktopTarget& target) override;
  bool hasMainWindow() override;
  bool mainWindowHidden() override;
  void bringToFront() override;
  void hideMainWindow() override;
  void minimizeMainWindow() override;
  bool showWithAttention() override;
  std::optional<SystemError> setAlwaysOnTop(bool onTop) override;
  void postClose() override;
  void postQuit() override;
  bool showTrayIcon(TrayActions actions) override;
  void removeTrayIcon() override;
  bool handleTrayMessage(std::intptr_t) override { return false; }
  unsigned taskbarCreatedMessage() override { return 0; }
  bool confirmQuit() override;
  bool launchAtLogin() override;
  std::optional<SystemError> setLaunchAtLogin(bool enabled) override;
  bool dispatch(std::function<void()> task) override;

  // The tray icon's menu while the icon is shown (what a click on the icon opens).
  QMenu* trayMenu() const { return _trayMenu.get(); }

  // $XDG_CONFIG_HOME/autostart/quelma.desktop (default ~/.config/autostart); its content is the
  // installed desktop entry's, for the running program (desktop_entry.h).
  static QString autostartPath();

private:
  QWidget* mainWindow();

  quintptr _viewWindow;
  QPointer<QWidget> _mainWindow;
  QObject _context;
  std::int64_t _clipboardChanges = 0;
  std::unique_ptr<SessionClipboard> _sessionClipboard;
  std::unique_ptr<QSystemTrayIcon> _tray;
  std::unique_ptr<QMenu> _trayMenu;
};

}  // namespace quelma::plugin
