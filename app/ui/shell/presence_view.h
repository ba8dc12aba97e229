#pragma once
// What the screens read of this computer's presence. The live one relays DevicePresence; tests
// give a small double.

#include <optional>

#include "app/backend/devices/device_presence.h"
#include "app/base/change_notifier.h"

namespace quelma {

class PresenceView : public ChangeNotifier {
public:
  virtual PresenceStatus status() const = 0;
  virtual std::optional<BackendFailure> failure() const = 0;
  virtual std::optional<Device> device() const = 0;

  PresenceLabel label() const { return PresenceLabel::from(status(), failure()); }
  bool online() const { return status() == PresenceStatus::online; }
};

class DevicePresenceView final : public PresenceView {
public:
  // The presence lives as long as the composition, which outlives the screens.
  explicit DevicePresenceView(DevicePresence& presence)
      : _presence(presence), _relay(_presence.addListener([this] { notifyListeners(); })) {}

  PresenceStatus status() const override { return _presence.status(); }
  std::optional<BackendFailure> failure() const override { return _presence.failure(); }
  std::optional<Device> device() const override { return _presence.device(); }

private:
  DevicePresence& _presence;
  Subscription _relay;
};

}  // namespace quelma
