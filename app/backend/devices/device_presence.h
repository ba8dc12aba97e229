#pragma once
// DevicePresence: keeps this installation registered with the backend, with a heartbeat every 20
// seconds, and tells the rest of the application whether this computer is reachable.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/backend_failure.h"
#include "app/backend/devices/device.h"
#include "app/base/change_notifier.h"
#include "app/base/clock.h"

namespace quelma {

enum class PresenceStatus { connecting, online, offline };
std::string_view presenceStatusName(PresenceStatus status);

enum class PresenceTone { online, offline, pending };

// What screens show for a presence.
struct PresenceLabel {
  std::string label;
  PresenceTone tone = PresenceTone::pending;
  std::optional<std::string> detail;

  bool operator==(const PresenceLabel&) const = default;
  static PresenceLabel from(PresenceStatus status, std::optional<BackendFailure> failure);
};

// Gives the operating system's computer name (the native channel's getComputerName).
using ComputerNameSource = std::function<QCoro::Task<std::string>()>;

class DevicePresence final : public ChangeNotifier, public std::enable_shared_from_this<DevicePresence> {
public:
  static constexpr Duration interval = std::chrono::seconds(20);
  static constexpr Duration timeout = std::chrono::seconds(10);
  // A quit waits this long at most for the backend to hear that this device goes offline.
  static constexpr Duration signOffTimeout = std::chrono::milliseconds(1500);
  // The backend keeps at most this many characters of a device's name.
  static constexpr std::size_t maxNameLength = 64;

  // Always held by a shared pointer: its timer and cycles keep it alive while they run.
  static std::shared_ptr<DevicePresence> create(std::shared_ptr<DeviceBackend> repository,
                                                ComputerNameSource computerName, std::string defaultLabel,
                                                Clock& clock);

  PresenceStatus status() const { return _status; }
  const std::optional<Device>& device() const { return _device; }
  std::optional<BackendFailure> failure() const { return _failure; }
  PresenceLabel label() const { return PresenceLabel::from(_status, _failure); }

  // Starts the 20-second timer (once), then runs one cycle and waits for it.
  QCoro::Task<void> start();
  // One presence cycle; returns at once when one is already running.
  QCoro::Task<void> cycle();
  // At quit: no cycle runs any more, and the backend is told that this device went offline (at
  // most `signOffTimeout` for that; a failure is logged). Idempotent.
  QCoro::Task<void> end();

  DevicePresence(std::shared_ptr<DeviceBackend> repository, ComputerNameSource computerName, std::string defaultLabel,
                 Clock& clock);

private:
  struct Registration;
  std::shared_ptr<Registration> startRegistration();
  QCoro::Task<void> runRegistration(std::shared_ptr<Registration> registration);
  QCoro::Task<Device> registerOnce();
  static QCoro::Task<Device> waitFor(std::shared_ptr<Registration> registration);
  void setStatus(PresenceStatus status, std::optional<BackendFailure> failure);

  std::shared_ptr<DeviceBackend> _repository;
  ComputerNameSource _computerName;
  std::string _defaultLabel;
  Clock& _clock;
  PresenceStatus _status = PresenceStatus::connecting;
  std::optional<Device> _device;
  std::optional<BackendFailure> _failure;
  ScopedTimer _timer;
  bool _cycleRunning = false;
  bool _ended = false;
  std::shared_ptr<Registration> _pending;
};

}  // namespace quelma
