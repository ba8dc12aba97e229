#include "app/backend/devices/device_presence.h"

#include <vector>

#include "app/base/completer.h"
#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/common/text.h"

namespace quelma {

// One registration attempt that any number of cycles may wait on.
struct DevicePresence::Registration {
  bool done = false;
  std::optional<Device> device;
  std::exception_ptr error;
  std::vector<Completer<Device>> waiters;
};

std::string_view presenceStatusName(PresenceStatus status) {
  switch (status) {
    case PresenceStatus::connecting: return "connecting";
    case PresenceStatus::online: return "online";
    case PresenceStatus::offline: return "offline";
  }
  return "connecting";
}

PresenceLabel PresenceLabel::from(PresenceStatus status, std::optional<BackendFailure> failure) {
  switch (status) {
    case PresenceStatus::connecting: return {"Connecting\u2026", PresenceTone::pending, std::nullopt};
    case PresenceStatus::online: return {"Online", PresenceTone::online, std::nullopt};
    case PresenceStatus::offline:
      return {"Offline", PresenceTone::offline,
              failure ? std::optional<std::string>(messageFor(*failure)) : std::nullopt};
  }
  return {};
}

std::shared_ptr<DevicePresence> DevicePresence::create(std::shared_ptr<DeviceBackend> repository,
                                                       ComputerNameSource computerName, std::string defaultLabel,
                                                       Clock& clock) {
  return std::make_shared<DevicePresence>(std::move(repository), std::move(computerName), std::move(defaultLabel),
                                          clock);
}

DevicePresence::DevicePresence(std::shared_ptr<DeviceBackend> repository, ComputerNameSource computerName,
                               std::string defaultLabel, Clock& clock)
    : _repository(std::move(repository)), _computerName(std::move(computerName)),
      _defaultLabel(std::move(defaultLabel)), _clock(clock) {}

QCoro::Task<void> DevicePresence::start() {
  auto self = shared_from_this();
  if (!_timer.active()) {
    std::weak_ptr<DevicePresence> weak = weak_from_this();
    _timer = ScopedTimer::every(_clock, interval, [weak] {
      if (auto presence = weak.lock()) spawn(presence->cycle());
    });
  }
  co_await cycle();
}

QCoro::Task<void> DevicePresence::cycle() {
  // Cycles never overlap: a tick that finds one running is dropped.
  if (_cycleRunning || _ended) co_return;
  _cycleRunning = true;
  auto self = shared_from_this();
  PresenceStatus status = PresenceStatus::offline;
  std::optional<BackendFailure> failure;
  try {
    if (!_device) {
      // A registration that outlived an earlier cycle's time-out is awaited again, not repeated.
      auto registration = _pending ? _pending : startRegistration();
      const auto device = co_await withTimeout(_clock, timeout, waitFor(registration));
      if (device) {
        _device = *device;
        status = PresenceStatus::online;
      } else {
        failure = BackendFailure::network;
      }
    } else {
      const auto seen = co_await withTimeout(_clock, timeout, _repository->heartbeat());
      if (seen) {
        // The device's "last seen" is the backend's latest, not the registration's.
        if (_device) _device->lastSeenAt = *seen;
        status = PresenceStatus::online;
      } else {
        failure = BackendFailure::network;
      }
    }
  } catch (const BackendException& error) {
    failure = error.failure();
    // The backend no longer knows this device (or this login): register again next time.
    if (error.failure() == BackendFailure::notFound || error.failure() == BackendFailure::forbidden) _device.reset();
  } catch (...) {
    appLog("unexpected error: " + describe(std::current_exception()) + "\n(in the presence cycle)");
    failure = BackendFailure::unknown;
  }
  _cycleRunning = false;
  setStatus(status, failure);
}

QCoro::Task<void> DevicePresence::end() {
  if (_ended) co_return;
  _ended = true;
  auto self = shared_from_this();
  _timer.cancel();
  // A heartbeat already on its way would mark the device seen after the sign-off: let it land first.
  for (int waited = 0; _cycleRunning && waited < 20; ++waited) co_await sleepFor(_clock, std::chrono::milliseconds(50));
  if (!_device) co_return;
  try {
    if (!co_await withTimeout(_clock, signOffTimeout, _repository->signOff())) appLog("presence: sign-off timed out");
  } catch (const BackendException& error) {
    appLog("presence: sign-off failed: " + std::string(backendFailureName(error.failure())));
  } catch (...) {
    appLog("presence: sign-off failed: " + describe(std::current_exception()));
  }
  setStatus(PresenceStatus::offline, std::nullopt);
}

std::shared_ptr<DevicePresence::Registration> DevicePresence::startRegistration() {
  auto registration = std::make_shared<Registration>();
  _pending = registration;
  spawn(runRegistration(registration));
  return registration;
}

QCoro::Task<void> DevicePresence::runRegistration(std::shared_ptr<Registration> registration) {
  auto self = shared_from_this();
  try {
    registration->device = co_await registerOnce();
  } catch (...) {
    registration->error = std::current_exception();
  }
  registration->done = true;
  if (_pending == registration) _pending.reset();
  // An answer that came after its cycle stopped waiting still counts: registering again would
  // look like a restart to the backend, which ends this device's sessions.
  if (!registration->error && !_device) {
    _device = *registration->device;
    if (!_cycleRunning) setStatus(PresenceStatus::online, std::nullopt);
  }
  for (auto& waiter : std::exchange(registration->waiters, {})) {
    if (registration->error) {
      waiter.fail(registration->error);
    } else {
      waiter.complete(*registration->device);
    }
  }
}

QCoro::Task<Device> DevicePresence::waitFor(std::shared_ptr<Registration> registration) {
  if (registration->done) {
    if (registration->error) std::rethrow_exception(registration->error);
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return, and others may wait too.
    co_return Device(*registration->device);
  }
  Completer<Device> waiter;
  registration->waiters.push_back(waiter);
  co_return co_await waiter;
}

QCoro::Task<Device> DevicePresence::registerOnce() {
  auto self = shared_from_this();
  co_await _repository->ensureSignedIn();
  std::string name;
  try {
    // Cleaned as the backend cleans it: a name it would read as empty registers as the default.
    name = cleanLabel(co_await _computerName(), maxNameLength).value_or(_defaultLabel);
  } catch (...) {
    name = _defaultLabel;
    appLog("computer name unavailable (" + describe(std::current_exception()) + "); using \"" + _defaultLabel + "\"");
  }
  co_return co_await _repository->registerDevice(name);
}

void DevicePresence::setStatus(PresenceStatus status, std::optional<BackendFailure> failure) {
  if (status != _status || failure != _failure) {
    std::string line = "presence: " + std::string(presenceStatusName(status));
    if (failure) line += " failure=" + std::string(backendFailureName(*failure));
    if (_device) line += " computerId=" + _device->computerId;
    appLog(line);
  }
  _status = status;
  _failure = failure;
  notifyListeners();
}

}  // namespace quelma
