#pragma once
// Unattended access as the models see it: the owner stores a password (and the mode it allows) for
// this device; a controller that gives it gets a request the host accepts on its own. The live
// repository converts every failure to UnattendedFailure.
#include <QCoro/QCoroTask>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/backend/requests/connection_request.h"
#include "app/common/session_mode.h"

namespace quelma {

enum class UnattendedFailureKind { refused, weakPassword, rateLimited, accountRequired, network, unknown };

std::string_view unattendedFailureName(UnattendedFailureKind kind);
// The one line the user sees for the kind.
std::string unattendedFailureMessage(UnattendedFailureKind kind);

class UnattendedFailure : public std::runtime_error {
public:
  UnattendedFailure(UnattendedFailureKind kind, std::string cause)
      : std::runtime_error("UnattendedFailure(" + std::string(unattendedFailureName(kind)) + ")"), _kind(kind),
        _cause(std::move(cause)) {}
  UnattendedFailureKind kind() const { return _kind; }
  const std::string& cause() const { return _cause; }
  std::string message() const { return unattendedFailureMessage(_kind); }

private:
  UnattendedFailureKind _kind;
  std::string _cause;
};

struct UnattendedStatus {
  bool enabled = false;
  bool operator==(const UnattendedStatus&) const = default;
};

class UnattendedBackend {
public:
  virtual ~UnattendedBackend() = default;
  virtual QCoro::Task<UnattendedStatus> status() = 0;
  virtual QCoro::Task<UnattendedStatus> enable(std::string password, SessionMode mode) = 0;
  virtual QCoro::Task<UnattendedStatus> disable() = 0;
  // A request already marked unattended; the host accepts it on its own.
  virtual QCoro::Task<ConnectionRequest> requestConnection(std::string computerId, std::string password) = 0;
};

}  // namespace quelma
