#pragma once
// What the host needs of invites that another computer's user created: who made one (peek), and
// using it once to create the session (claim). The live repository runs on the device client and
// raises BackendException only.
#include <QCoro/QCoroTask>
#include <optional>
#include <string>

namespace quelma {

struct InvitePeek {
  std::string controllerComputerId;
  std::string controllerName;
  std::optional<std::string> creatorAccountName;
  std::optional<std::string> creatorAccountEmail;
  bool operator==(const InvitePeek&) const = default;
};

struct ClaimedInvite {
  std::string sessionId;
  std::string controllerComputerId;
  std::string controllerName;
  bool operator==(const ClaimedInvite&) const = default;
};

class InviteClaimBackend {
public:
  virtual ~InviteClaimBackend() = default;
  virtual QCoro::Task<InvitePeek> peekInvite(std::string code) = 0;
  virtual QCoro::Task<ClaimedInvite> claimInvite(std::string code) = 0;
};

}  // namespace quelma
