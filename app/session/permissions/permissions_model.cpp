#include "app/session/permissions/permissions_model.h"

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

QCoro::Task<PermissionStatus> NativePermissions::getPermissions() { co_return co_await _native.getPermissions(); }
QCoro::Task<void> NativePermissions::requestScreenRecording() { (void)co_await _native.call("requestScreenRecording"); }
QCoro::Task<void> NativePermissions::requestInputControl() { (void)co_await _native.call("requestInputControl"); }
QCoro::Task<void> NativePermissions::openPrivacySettings(PrivacyPane pane) {
  co_await _native.openPrivacySettings(pane);
}
QCoro::Task<void> NativePermissions::quit() { co_await _native.quit(); }

bool PermissionsModel::needsRelaunch() const {
  // The system grants screen recording only to a restarted process.
  return applies() && _firstScreenRecording == false && _status.screenRecording;
}

std::optional<std::string> PermissionsModel::acceptBlocker() const {
  if (!applies()) return std::nullopt;
  if (!_status.screenRecording && !_status.inputControl) return "Grant Screen Recording and input control first.";
  if (!_status.screenRecording) return "Grant Screen Recording first.";
  if (!_status.inputControl) return "Grant input control first.";
  if (needsRelaunch()) return "Quit and reopen Quelma first.";
  return std::nullopt;
}

QCoro::Task<void> PermissionsModel::refresh() {
  try {
    const PermissionStatus status = co_await _native.getPermissions();
    if (!_firstScreenRecording) _firstScreenRecording = status.screenRecording;
    _status = status;
  } catch (...) {
    appLog("[permissions] read failed: " + describe(std::current_exception()));
  }
  notifyListeners();
}

QCoro::Task<void> PermissionsModel::run(Request request, PrivacyPane pane) {
  if (_busy) co_return;
  _busy = true;
  notifyListeners();
  try {
    switch (request) {
      case Request::screenRecording: co_await _native.requestScreenRecording(); break;
      case Request::inputControl: co_await _native.requestInputControl(); break;
      case Request::settings: co_await _native.openPrivacySettings(pane); break;
    }
  } catch (...) {
    appLog("[permissions] call failed: " + describe(std::current_exception()));
  }
  _busy = false;
  co_await refresh();
}

QCoro::Task<void> PermissionsModel::requestScreenRecording() {
  return run(Request::screenRecording, PrivacyPane::screenRecording);
}
QCoro::Task<void> PermissionsModel::requestInputControl() {
  return run(Request::inputControl, PrivacyPane::accessibility);
}
QCoro::Task<void> PermissionsModel::openSettings(PrivacyPane pane) { return run(Request::settings, pane); }

QCoro::Task<void> PermissionsModel::quit() {
  try {
    co_await _native.quit();
  } catch (...) {
    appLog("[permissions] quit failed: " + describe(std::current_exception()));
  }
}

}  // namespace quelma
