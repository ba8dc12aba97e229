#include "app/session/controller/unattended_backend.h"

#include "app/backend/backend_failure.h"

namespace quelma {

std::string_view unattendedFailureName(UnattendedFailureKind kind) {
  switch (kind) {
    case UnattendedFailureKind::refused: return "refused";
    case UnattendedFailureKind::weakPassword: return "weakPassword";
    case UnattendedFailureKind::rateLimited: return "rateLimited";
    case UnattendedFailureKind::accountRequired: return "accountRequired";
    case UnattendedFailureKind::network: return "network";
    case UnattendedFailureKind::unknown: break;
  }
  return "unknown";
}

std::string unattendedFailureMessage(UnattendedFailureKind kind) {
  switch (kind) {
    case UnattendedFailureKind::refused: return "That password didn\u2019t work for this computer.";
    case UnattendedFailureKind::weakPassword:
      return "Use at least 8 characters, not all the same, and not this computer\u2019s ID.";
    case UnattendedFailureKind::rateLimited: return "Too many tries. Wait a few minutes and try again.";
    case UnattendedFailureKind::accountRequired: return messageFor(BackendFailure::accountRequired);
    case UnattendedFailureKind::network: return messageFor(BackendFailure::network);
    case UnattendedFailureKind::unknown: break;
  }
  return "Something went wrong. Try again.";
}

}  // namespace quelma
