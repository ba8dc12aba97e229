#include "app/session/unattended/unattended_model.h"

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "quelma_native/quelma_native.h"

namespace quelma {

namespace {

void unattendedLog(const std::string& line) { appLog("[unattended] " + line); }

constexpr const char* mismatch = "The two passwords don\u2019t match.";
// The local flags are the authority at the next start: a switch that could not be saved is no
// switch, and the person is told.
// Often enough that a run of guesses shows up while the person looks, rare enough to cost nothing.
constexpr auto statusPeriod = std::chrono::minutes(5);

constexpr const char* notSaved = "Quelma couldn\u2019t save this setting on this computer. Try again.";

}  // namespace

QCoro::Task<void> NativeUnattended::setKeepRunning(bool keepRunning) { co_await _native.setKeepRunning(keepRunning); }
QCoro::Task<bool> NativeUnattended::launchAtLogin() { co_return co_await _native.launchAtLogin(); }
QCoro::Task<void> NativeUnattended::setLaunchAtLogin(bool enabled) { co_await _native.setLaunchAtLogin(enabled); }

FollowedPresence FollowedPresence::of(DevicePresence& presence) {
  FollowedPresence followed;
  followed.changes = &presence;
  followed.status = [&presence] { return presence.status(); };
  followed.device = [&presence] { return presence.device(); };
  return followed;
}

std::shared_ptr<UnattendedModel> UnattendedModel::create(UnattendedCollaborators collaborators) {
  return std::make_shared<UnattendedModel>(std::move(collaborators));
}

QCoro::Task<void> UnattendedModel::load() {
  auto self = shared_from_this();
  const auto read = [this](const std::string& key) {
    try {
      return _c.preferences->readFlag(key).value_or(false);
    } catch (...) {
      unattendedLog("flag not read: " + describe(std::current_exception()));
      return false;
    }
  };
  _enabled = read(_c.key);
  _mode = read(_c.viewOnlyKey) ? SessionMode::view : SessionMode::control;
  followEnabled();
  co_await readLaunchAtLogin();
  co_await applyKeepRunning();
  notifyListeners();
}

void UnattendedModel::refreshStatus() {
  if (!_enabled || _reading || _busy) return;
  spawn(readStatus(), [](std::exception_ptr error) { unattendedLog("status read failed: " + describe(error)); });
}

QCoro::Task<void> UnattendedModel::readStatus() {
  auto self = shared_from_this();
  const std::uint64_t generation = _generation;
  _reading = true;
  try {
    const UnattendedStatus status = co_await _c.repository->status();
    // A switch meanwhile answered with its own status, which is newer than this one.
    if (_generation == generation && status.enabled) takeRefusals(status);
  } catch (const UnattendedFailure& failure) {
    unattendedLog("status failed: " + std::string(unattendedFailureName(failure.kind())));
  }
  _reading = false;
}

void UnattendedModel::takeRefusals(const UnattendedStatus& status) {
  if (status.refusals == _refusals.refusals && status.lastRefusedAt == _refusals.lastRefusedAt &&
      status.paced == _refusals.paced) {
    return;
  }
  _refusals = status;
  notifyListeners();
}

void UnattendedModel::followEnabled() {
  if (!_enabled) {
    _statusTimer.cancel();
    _refusals = {};
    return;
  }
  if (!_c.clock || _statusTimer.active()) return;
  std::weak_ptr<UnattendedModel> weak = weak_from_this();
  _statusTimer = ScopedTimer::every(*_c.clock, statusPeriod, [weak] {
    if (auto self = weak.lock()) self->refreshStatus();
  });
}

void UnattendedModel::follow(FollowedPresence presence) {
  _presenceChanges.cancel();
  _presence = std::move(presence);
  if (!_presence.changes) return;
  std::weak_ptr<UnattendedModel> weak = weak_from_this();
  _presenceChanges = _presence.changes->addListener([weak] {
    if (auto self = weak.lock()) self->reactToPresence();
  });
  reactToPresence();
}

void UnattendedModel::reactToPresence() {
  if (!_presence.device) return;
  const std::optional<Device> device = _presence.device();
  if (!device) return;
  _computerId = device->computerId;
  if (_presence.status() != PresenceStatus::online) return;
  if (device->id == _syncedDevice || _pendingSync) return;
  _pendingSync = device->id;
  spawn(sync(device->id), [](std::exception_ptr error) { unattendedLog("sync failed: " + describe(error)); });
}

QCoro::Task<void> UnattendedModel::sync(std::string deviceId) {
  auto self = shared_from_this();
  const std::uint64_t generation = _generation;
  bool done = false;
  try {
    const UnattendedStatus backend = co_await _c.repository->status();
    if (_generation != generation) {
      // Someone switched it on or off meanwhile: the local change wins, and the next presence
      // change compares again.
      _pendingSync.reset();
      co_return;
    }
    _syncedDevice = deviceId;
    if (backend.enabled && _enabled) takeRefusals(backend);
    if (!backend.enabled && _enabled) {
      (void)setLocal(false, std::nullopt);
      co_await applyKeepRunning();
      notifyListeners();
    } else if (backend.enabled && !_enabled) {
      (void)co_await _c.repository->disable();
      // Switched on again while the backend was being switched off: which of the two the backend
      // saw last is unknown, so compare again at the next presence change.
      if (_generation != generation && _syncedDevice == deviceId) _syncedDevice.reset();
    }
    done = true;
  } catch (const UnattendedFailure& failure) {
    unattendedLog("status failed: " + std::string(unattendedFailureName(failure.kind())));
    if (_syncedDevice == deviceId) _syncedDevice.reset();
  }
  _pendingSync.reset();
  // The presence may have moved on to another device while this one was synced.
  if (done) reactToPresence();
}

QCoro::Task<std::optional<std::string>> UnattendedModel::turnOn(std::string password, std::string confirmation,
                                                                SessionMode mode, bool startAtLogin) {
  return setPassword(std::move(password), std::move(confirmation), Change::turnOn, mode, startAtLogin);
}

QCoro::Task<std::optional<std::string>> UnattendedModel::changePassword(std::string password,
                                                                        std::string confirmation) {
  return setPassword(std::move(password), std::move(confirmation), Change::changePassword, _mode, false);
}

QCoro::Task<std::optional<std::string>> UnattendedModel::setPassword(std::string password, std::string confirmation,
                                                                     Change change, SessionMode mode,
                                                                     bool startAtLogin) {
  if (_busy) co_return std::nullopt;
  if (password != confirmation) co_return std::string(mismatch);
  if (const auto weak = checkUnattendedPassword(password, _computerId)) co_return weak->message();
  auto self = shared_from_this();
  setBusy(true);
  ++_generation;
  std::optional<std::string> result;
  try {
    const UnattendedStatus status = co_await _c.repository->enable(std::move(password), mode);
    // A new password starts the count anew.
    takeRefusals(status);
    if (change == Change::turnOn) {
      if (setLocal(true, mode)) {
        co_await applyKeepRunning();
        if (startAtLogin) co_await setLaunchAtLogin(true);
      } else {
        // Would switch itself off at the next start: undone here and on the backend now.
        result = notSaved;
        (void)setLocal(false, std::nullopt);
        co_await applyKeepRunning();
        (void)co_await _c.repository->disable();
      }
    }
  } catch (const UnattendedFailure& failure) {
    unattendedLog("set failed: " + std::string(unattendedFailureName(failure.kind())));
    if (!result) result = failure.message();
  }
  setBusy(false);
  co_return result;
}

QCoro::Task<std::optional<std::string>> UnattendedModel::turnOff() {
  if (_busy) co_return std::nullopt;
  auto self = shared_from_this();
  setBusy(true);
  // Local first: even a backend that cannot be reached leaves nothing here that would accept.
  std::optional<std::string> result;
  if (!setLocal(false, std::nullopt)) result = notSaved;
  co_await applyKeepRunning();
  co_await setLaunchAtLogin(false);
  try {
    (void)co_await _c.repository->disable();
  } catch (const UnattendedFailure& failure) {
    unattendedLog("disable failed: " + std::string(unattendedFailureName(failure.kind())));
    if (!result) result = failure.message();
  }
  setBusy(false);
  co_return result;
}

QCoro::Task<void> UnattendedModel::setLaunchAtLogin(bool enabled) {
  auto self = shared_from_this();
  try {
    co_await _c.native->setLaunchAtLogin(enabled);
  } catch (...) {
    unattendedLog("login item not changed: " + describe(std::current_exception()));
  }
  co_await readLaunchAtLogin();
  notifyListeners();
}

bool UnattendedModel::setLocal(bool enabled, std::optional<SessionMode> mode) {
  ++_generation;
  _enabled = enabled;
  if (mode) _mode = *mode;
  followEnabled();
  notifyListeners();
  bool saved = true;
  if (!_c.preferences->writeFlag(_c.key, enabled)) {
    unattendedLog("flag not saved: " + _c.key);
    saved = false;
  }
  if (mode && !_c.preferences->writeFlag(_c.viewOnlyKey, *mode == SessionMode::view)) {
    unattendedLog("flag not saved: " + _c.viewOnlyKey);
    saved = false;
  }
  return saved;
}

QCoro::Task<void> UnattendedModel::applyKeepRunning() {
  auto self = shared_from_this();
  try {
    co_await _c.native->setKeepRunning(_enabled);
  } catch (...) {
    unattendedLog("keep running not set: " + describe(std::current_exception()));
  }
}

QCoro::Task<void> UnattendedModel::readLaunchAtLogin() {
  auto self = shared_from_this();
  try {
    _launchAtLogin = co_await _c.native->launchAtLogin();
  } catch (...) {
    unattendedLog("login item not read: " + describe(std::current_exception()));
  }
}

void UnattendedModel::setBusy(bool busy) {
  _busy = busy;
  notifyListeners();
}

}  // namespace quelma
