#include "runner/win/window_message_forwarder.h"

#include <cwchar>

#include "runner/win/title_bar_theme.h"

namespace quelma::runner {

namespace {

// The system's colours or its light/dark app mode changed.
bool themeChanged(const MSG& message) {
  if (message.message == WM_DWMCOLORIZATIONCOLORCHANGED) return true;
  if (message.message != WM_SETTINGCHANGE || message.lParam == 0) return false;
  return std::wcscmp(reinterpret_cast<const wchar_t*>(message.lParam), L"ImmersiveColorSet") == 0;
}

}  // namespace

void WindowMessageForwarder::windowCreated(HWND window) { _theme = applyTitleBarTheme(window); }

bool WindowMessageForwarder::forward(const MSG& message, LRESULT* result) {
  if (message.message == WM_CLOSE) _closeOffered = false;
  // Not an answer: the window and the delegates see the message as well.
  if (themeChanged(message)) _theme = applyTitleBarTheme(message.hwnd);
  if (_registrar == nullptr) return false;
  const auto answer =
      _registrar->handleTopLevelWindowMessage(message.hwnd, message.message, message.wParam, message.lParam);
  if (answer) {
    if (result != nullptr) *result = static_cast<LRESULT>(*answer);
    return true;
  }
  if (message.message == WM_CLOSE) _closeOffered = true;
  return false;
}

bool WindowMessageForwarder::offerClose(HWND window) {
  if (_closeOffered) {
    _closeOffered = false;
    return false;
  }
  if (_registrar == nullptr) return false;
  return _registrar->handleTopLevelWindowMessage(window, WM_CLOSE, 0, 0).has_value();
}

}  // namespace quelma::runner
