#pragma once
// What the plug-in asks of the desktop it runs on: the computer's name, the clipboard, the main
// window, the tray icon, the quit confirmation, the launch-at-login entry and a way to run work on
// the platform thread. Win32 serves it on Windows, Qt and X11 on Linux; the plug-in's own logic
// (the method table, keep-running, quitting) is the same on both.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "plugin/core/input_system.h"

namespace quelma::plugin {

// A failure carrying the system's error code.
struct SystemError {
  std::int64_t code = 0;
  friend bool operator==(const SystemError&, const SystemError&) = default;
};

struct ClipboardBusy {
  friend bool operator==(const ClipboardBusy&, const ClipboardBusy&) = default;
};

// Text, or nothing when there is none or its owner asked that it not be read.
using ClipboardReadResult = std::variant<std::optional<std::string>, ClipboardBusy>;
// Nothing on success.
using ClipboardWriteResult = std::optional<std::variant<ClipboardBusy, SystemError>>;

// What the tray icon's menu can ask for.
struct TrayActions {
  std::function<void()> open;
  std::function<void()> quit;  // after the person confirmed
};

// Window messages the plug-in reacts to. The Windows runner passes the real ones; the Linux
// runner sends the same values for the events it has (a close request, the end of the session).
inline constexpr unsigned kMessageClose = 0x0010;         // WM_CLOSE
inline constexpr unsigned kMessageEndSession = 0x0016;    // WM_ENDSESSION, wparam true when ending
inline constexpr unsigned kMessageTrayCallback = 0x8058;  // WM_APP + 0x58

// A clipboard a desktop session serves beside the toolkit's (a Wayland desktop's remote-desktop
// session sees every copy, whichever window has the focus); used while it is active.
class SessionClipboard {
public:
  virtual ~SessionClipboard() = default;
  virtual void setTarget(const RemoteDesktopTarget& target) = 0;
  virtual bool active() const = 0;
  // Changes seen so far (never goes back).
  virtual std::int64_t changes() const = 0;
  // The last change's text; none when it had none or its owner asked that it not be read.
  virtual std::optional<std::string> read() const = 0;
};

class PlatformServices {
public:
  virtual ~PlatformServices() = default;

  virtual std::variant<std::string, SystemError> computerName() = 0;

  virtual std::int64_t clipboardChangeCount() = 0;
  virtual ClipboardReadResult clipboardRead() = 0;
  virtual ClipboardWriteResult clipboardWrite(const std::string& text) = 0;
  // The remote-desktop session that shares the screen (none: an empty service); a desktop whose
  // session sees the clipboard serves it from there.
  virtual void setRemoteDesktopTarget(const RemoteDesktopTarget&) {}

  // The main window: the root ancestor of the view's window; none before it exists.
  virtual bool hasMainWindow() = 0;
  virtual bool mainWindowHidden() = 0;
  // Show, restore when minimised, make it the foreground window.
  virtual void bringToFront() = 0;
  virtual void hideMainWindow() = 0;
  // Where no tray icon could be shown, a window kept running is minimised instead of hidden, so
  // that it stays reachable (and with it "Quit").
  virtual void minimizeMainWindow() { hideMainWindow(); }
  // Restore or show, foreground, and ask for attention until the person looks. False without a
  // main window.
  virtual bool showWithAttention() = 0;
  virtual std::optional<SystemError> setAlwaysOnTop(bool onTop) = 0;
  // Asks the main window to close, as the system's close command would (it comes back through
  // the window-message delegate).
  virtual void postClose() = 0;
  // Ends the platform thread's message loop.
  virtual void postQuit() = 0;

  // False (the caller logs) when the icon could not be shown.
  virtual bool showTrayIcon(TrayActions actions) = 0;
  virtual void removeTrayIcon() = 0;
  // Handles the tray callback message (Windows: the click or the menu); returns true when it was one.
  virtual bool handleTrayMessage(std::intptr_t lparam) = 0;
  // The id of the message the shell sends when it restarts (0 where there is none).
  virtual unsigned taskbarCreatedMessage() = 0;
  // The quit confirmation; true when the person chose OK.
  virtual bool confirmQuit() = 0;

  virtual bool launchAtLogin() = 0;
  virtual std::optional<SystemError> setLaunchAtLogin(bool enabled) = 0;

  // Runs `task` later on the platform thread; false when it cannot (the dispatcher has no window).
  virtual bool dispatch(std::function<void()> task) = 0;
};

// The services of the platform this plug-in is built for, over the registrar's view window.
std::unique_ptr<PlatformServices> makePlatformServices(void* viewWindow);

}  // namespace quelma::plugin
