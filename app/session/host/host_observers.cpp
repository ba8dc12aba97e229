#include "app/session/host/host_observers.h"

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "quelma_native/quelma_native.h"

namespace quelma {

QCoro::Task<void> NativeWindowOperations::bringForward() { co_await _native.showWindow(); }

QCoro::Task<void> NativeWindowOperations::setAlwaysOnTop(bool onTop) { co_await _native.setAlwaysOnTop(onTop); }

void RequestAttention::start() {
  if (_started) return;
  _started = true;
  _subscription = _host.addListener([this] { apply(); });
  apply();
}

void RequestAttention::apply() {
  const auto* incoming = std::get_if<HostIncoming>(&_host.state());
  if (!incoming || _lastRequestId == incoming->request.id) return;
  _lastRequestId = incoming->request.id;
  spawn([](NativeAttentionWindow* window) -> QCoro::Task<void> {
    try {
      co_await window->bringForward();
    } catch (...) {
      appLog("[attention] the window could not be brought forward: " + describe(std::current_exception()));
    }
  }(&_window));
}

void SharingIndicator::start() {
  if (_started) return;
  _started = true;
  _subscription = _host.addListener([this] { apply(); });
  apply();
}

void SharingIndicator::apply() {
  const auto& state = _host.state();
  const bool wanted = std::holds_alternative<HostConnecting>(state) || std::holds_alternative<HostActive>(state);
  if (wanted == _applied) return;
  _applied = wanted;
  spawn([](NativeSharingWindow* window, bool onTop) -> QCoro::Task<void> {
    try {
      co_await window->setAlwaysOnTop(onTop);
    } catch (...) {
      appLog(std::string("[sharing] the window could not be kept ") + (onTop ? "above" : "among") +
             " the others: " + describe(std::current_exception()));
    }
  }(&_window, wanted));
}

}  // namespace quelma
