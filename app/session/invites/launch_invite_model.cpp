#include "app/session/invites/launch_invite_model.h"

#include "app/backend/backend_failure.h"
#include "app/base/log.h"
#include "app/session/host/host_session_model.h"

namespace quelma {

InviteHost InviteHost::of(HostSessionModel& model) {
  InviteHost host;
  host.host = &model;
  host.openInvite = [&model](std::string code) { return model.openInvite(std::move(code)); };
  host.openPeekedInvite = [&model](std::string code, std::optional<InvitePeek> who) {
    // Without a peek the host model asks the backend itself.
    return who ? model.openPeekedInvite(std::move(code), std::move(*who)) : model.openInvite(std::move(code));
  };
  return host;
}

std::shared_ptr<LaunchInviteModel> LaunchInviteModel::create(InviteClaimBackend& claims, InviteHost host) {
  std::shared_ptr<LaunchInviteModel> model(new LaunchInviteModel(claims, std::move(host)));
  if (model->_host.host) {
    std::weak_ptr<LaunchInviteModel> weak = model;
    model->_hostChanges = model->_host.host->addListener([weak] {
      auto self = weak.lock();
      if (self && !std::holds_alternative<HostIdle>(self->_host.host->state())) self->dismiss();
    });
  }
  return model;
}

QCoro::Task<void> LaunchInviteModel::open(std::string code) {
  auto self = shared_from_this();
  const auto markDead = [this] {
    if (_dead) return;
    _dead = true;
    notifyListeners();
  };
  if (!isInviteCode(code)) {
    markDead();
    co_return;
  }
  std::optional<InvitePeek> peek;
  try {
    peek = co_await _claims.peekInvite(code);
  } catch (const BackendException& error) {
    appLog("invite: launch peek failed: " + std::string(backendFailureName(error.failure())));
    if (error.failure() == BackendFailure::notAvailable || error.failure() == BackendFailure::invalidInput) {
      markDead();
      co_return;
    }
  }
  if (_host.openPeekedInvite) _host.openPeekedInvite(std::move(code), std::move(peek));
}

void LaunchInviteModel::dismiss() {
  if (!_dead) return;
  _dead = false;
  notifyListeners();
}

}  // namespace quelma
