#pragma once
// The screens' presence double: connecting until a test says otherwise.

#include <optional>

#include "app/ui/shell/presence_view.h"

namespace quelma::testing {

class FakePresence final : public PresenceView {
public:
  PresenceStatus status() const override { return _status; }
  std::optional<BackendFailure> failure() const override { return _failure; }
  std::optional<Device> device() const override { return _device; }

  void set(PresenceStatus status, std::optional<BackendFailure> failure = std::nullopt) {
    _status = status;
    _failure = failure;
    notifyListeners();
  }
  // Online, with this computer's registration.
  void registered() {
    _status = PresenceStatus::online;
    _device = Device{"device-1", "123456789", "Ada's PC", {}};
    notifyListeners();
  }
  void offline() { set(PresenceStatus::offline); }

private:
  PresenceStatus _status = PresenceStatus::connecting;
  std::optional<BackendFailure> _failure;
  std::optional<Device> _device;
};

}  // namespace quelma::testing
