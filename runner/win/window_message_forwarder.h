#pragma once
// The main window's messages on Windows, as Qt's native-event hook (QWidget::nativeEvent) hands
// them over: each goes to the plug-ins' top-level window-procedure delegates first — the tray
// icon's callback, the shell's "TaskbarCreated", close, the end of the user's session. A delegate
// that answers ends the message's handling (keep running hides the window instead of closing it);
// otherwise the window handles it as usual. The title bar follows the system's app mode: set when
// the window is created and again when the system says its colours changed.

#include <windows.h>

#include <optional>

#include "channels/plugin_registrar.h"

namespace quelma::runner {

class WindowMessageForwarder {
public:
  // Null until the registrar exists and again once it is gone: nothing is forwarded then.
  void setRegistrar(channels::SimplePluginRegistrar* registrar) { _registrar = registrar; }

  // True when a delegate answered: `result` holds the answer and the window must not handle the
  // message itself.
  bool forward(const MSG& message, LRESULT* result);

  // For the window's close handler. Qt turns WM_CLOSE into its close event after the hook has
  // offered it, so that close is not offered a second time; a close with no WM_CLOSE before it
  // (the program closing its own window) is offered here. True when a delegate keeps the window.
  bool offerClose(HWND window);

  // The window exists: its title bar takes the system's app mode.
  void windowCreated(HWND window);
  // What the title bar was last set to (true: dark); nothing while the setting cannot be read.
  std::optional<bool> appliedTheme() const { return _theme; }

private:
  std::optional<bool> _theme;
  channels::SimplePluginRegistrar* _registrar = nullptr;
  // A WM_CLOSE went to the delegates, none kept the window, and its close event has not come yet.
  bool _closeOffered = false;
};

}  // namespace quelma::runner
