#include "runner/win/window_message_forwarder.h"

namespace quelma::runner {

bool WindowMessageForwarder::forward(const MSG& message, LRESULT* result) {
  if (message.message == WM_CLOSE) _closeOffered = false;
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
