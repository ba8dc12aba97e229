#pragma once
// The host session model's closed family of states, and the view of the model that observers
// (request attention, sharing indicator) need.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "app/backend/requests/connection_request.h"
#include "app/backend/sessions/session.h"
#include "app/base/change_notifier.h"

namespace quelma {

struct HostIdle {
  bool operator==(const HostIdle&) const = default;
};
struct HostIncoming {
  ConnectionRequest request;
  std::chrono::seconds timeLeft{0};
  bool operator==(const HostIncoming&) const = default;
};
struct HostInvited {
  std::string code;
  bool claiming = false;
  std::string controllerComputerId;
  std::string controllerName;
  std::optional<std::string> creatorAccountName;
  std::optional<std::string> creatorAccountEmail;
  bool operator==(const HostInvited&) const = default;
};
struct HostConnecting {
  Session session;
  std::string requesterComputerId;
  std::optional<std::string> peerName;
  bool operator==(const HostConnecting&) const = default;
};
struct HostActive {
  std::optional<std::string> requesterAccountName;
  std::optional<std::string> requesterAccountEmail;
  Session session;
  std::string requesterComputerId;
  std::optional<std::string> peerName;
  bool operator==(const HostActive&) const = default;
};

using HostState = std::variant<HostIdle, HostIncoming, HostInvited, HostConnecting, HostActive>;

// What observers read: the current state, and a change notification after every change.
class HostStateSource : public ChangeNotifier {
public:
  virtual const HostState& state() const = 0;
};

}  // namespace quelma
