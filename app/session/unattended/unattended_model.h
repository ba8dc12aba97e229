#pragma once
// This computer's side of unattended access: whether it is on here and in which mode, setting and
// changing its password, switching it off, and the two operating-system settings it needs (keep
// running with the window closed, start at login). The local flags are the authority: the backend
// is brought in line with them once per registered device.
#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/devices/device_presence.h"
#include "app/backend/unattended/unattended_repository.h"
#include "app/base/change_notifier.h"
#include "app/base/clock.h"
#include "app/base/subscription.h"
#include "app/common/session_mode.h"
#include "app/config/launch_preferences.h"

namespace quelma {

class QuelmaNative;

// The native methods this model runs; the live one is the native channel.
class UnattendedNative {
public:
  virtual ~UnattendedNative() = default;
  virtual QCoro::Task<void> setKeepRunning(bool keepRunning) = 0;
  virtual QCoro::Task<bool> launchAtLogin() = 0;
  virtual QCoro::Task<void> setLaunchAtLogin(bool enabled) = 0;
};

class NativeUnattended final : public UnattendedNative {
public:
  explicit NativeUnattended(const QuelmaNative& native) : _native(native) {}
  QCoro::Task<void> setKeepRunning(bool keepRunning) override;
  QCoro::Task<bool> launchAtLogin() override;
  QCoro::Task<void> setLaunchAtLogin(bool enabled) override;

private:
  const QuelmaNative& _native;
};

// What the model reads of the presence it follows.
struct FollowedPresence {
  ChangeNotifier* changes = nullptr;
  std::function<PresenceStatus()> status;
  std::function<std::optional<Device>()> device;
  // The presence must outlive the model's following of it.
  static FollowedPresence of(DevicePresence& presence);
};

struct UnattendedCollaborators {
  UnattendedBackend* repository = nullptr;
  UnattendedNative* native = nullptr;
  LaunchPreferences* preferences = nullptr;
  std::string key;          // on or off
  std::string viewOnlyKey;  // the mode: view when true
  // Re-reads the status while unattended access is on; without one it is read only when asked.
  Clock* clock = nullptr;
};

class UnattendedModel : public ChangeNotifier, public std::enable_shared_from_this<UnattendedModel> {
public:
  static std::shared_ptr<UnattendedModel> create(UnattendedCollaborators collaborators);
  explicit UnattendedModel(UnattendedCollaborators collaborators) : _c(std::move(collaborators)) {}

  // Reads the flags and the start-at-login entry and applies keep-running.
  QCoro::Task<void> load();
  // Stops following a previous presence, follows this one and reacts to it at once.
  void follow(FollowedPresence presence);

  // Each returns the text to show, or nothing when it went through (or another one is running).
  QCoro::Task<std::optional<std::string>> turnOn(std::string password, std::string confirmation, SessionMode mode,
                                                 bool startAtLogin);
  QCoro::Task<std::optional<std::string>> changePassword(std::string password, std::string confirmation);
  QCoro::Task<std::optional<std::string>> turnOff();
  QCoro::Task<void> setLaunchAtLogin(bool enabled);
  // Reads the backend's status again (the refusals below); the card asks when it is shown. Does
  // nothing while unattended access is off here or a read is already running.
  void refreshStatus();

  bool enabled() const { return _enabled; }
  SessionMode mode() const { return _mode; }
  bool launchAtLogin() const { return _launchAtLogin; }
  bool busy() const { return _busy; }
  // Wrong passwords for this computer in the last day, as the backend last told; none while off.
  std::int64_t refusals() const { return _enabled ? _refusals.refusals : 0; }
  std::optional<WallTime> lastRefusedAt() const { return _enabled ? _refusals.lastRefusedAt : std::nullopt; }
  // The backend is slowing down those who guess.
  bool paced() const { return _enabled && _refusals.paced; }
  // The host's unattended mode source: the mode while unattended access is on here.
  std::optional<SessionMode> modeWhenOn() const { return _enabled ? std::optional(_mode) : std::nullopt; }
  // The device the backend was last brought in line for.
  const std::optional<std::string>& syncedDevice() const { return _syncedDevice; }

private:
  enum class Change { turnOn, changePassword };
  QCoro::Task<std::optional<std::string>> setPassword(std::string password, std::string confirmation, Change change,
                                                      SessionMode mode, bool startAtLogin);
  // False when a flag could not be saved (the state here is set all the same).
  bool setLocal(bool enabled, std::optional<SessionMode> mode);
  QCoro::Task<void> applyKeepRunning();
  QCoro::Task<void> readLaunchAtLogin();
  void reactToPresence();
  QCoro::Task<void> sync(std::string deviceId);
  void setBusy(bool busy);
  QCoro::Task<void> readStatus();
  void takeRefusals(const UnattendedStatus& status);
  void followEnabled();

  UnattendedCollaborators _c;
  bool _enabled = false;
  SessionMode _mode = SessionMode::control;
  bool _launchAtLogin = false;
  bool _busy = false;
  std::optional<std::string> _computerId;
  std::optional<std::string> _syncedDevice;
  std::optional<std::string> _pendingSync;
  std::uint64_t _generation = 0;
  FollowedPresence _presence;
  Subscription _presenceChanges;
  UnattendedStatus _refusals;
  bool _reading = false;
  ScopedTimer _statusTimer;
};

}  // namespace quelma
