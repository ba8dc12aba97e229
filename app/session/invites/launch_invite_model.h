#pragma once
// The invite link this program was started with, or handed later: checked first (peek), so that a
// dead link is reported at once, then shown by the host model.
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/invites/invite_repository.h"
#include "app/base/change_notifier.h"
#include "app/base/subscription.h"
#include "app/session/host/host_state.h"

namespace quelma {

class HostSessionModel;

// What the invite objects need of the host model.
struct InviteHost {
  HostStateSource* host = nullptr;
  std::function<bool(std::string code)> openInvite;
  std::function<bool(std::string code, std::optional<InvitePeek> who)> openPeekedInvite;
  // The model must outlive the invite objects that use it.
  static InviteHost of(HostSessionModel& model);
};

class LaunchInviteModel final : public ChangeNotifier, public std::enable_shared_from_this<LaunchInviteModel> {
public:
  static std::shared_ptr<LaunchInviteModel> create(InviteClaimBackend& claims, InviteHost host);

  QCoro::Task<void> open(std::string code);
  void dismiss();
  // The launch link turned out to be unusable (unknown or malformed code).
  bool dead() const { return _dead; }

private:
  LaunchInviteModel(InviteClaimBackend& claims, InviteHost host) : _claims(claims), _host(std::move(host)) {}

  InviteClaimBackend& _claims;
  InviteHost _host;
  bool _dead = false;
  Subscription _hostChanges;
};

}  // namespace quelma
