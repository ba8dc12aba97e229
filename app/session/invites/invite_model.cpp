#include "app/session/invites/invite_model.h"

#include "app/backend/backend_failure.h"
#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/session/invites/invite_links.h"

namespace quelma {

namespace {

void inviteLog(const std::string& line) { appLog("invite: " + line); }

std::string nameOf(const BackendException& error) { return std::string(backendFailureName(error.failure())); }

}  // namespace

std::shared_ptr<InviteModel> InviteModel::create(InviteCollaborators collaborators) {
  return std::shared_ptr<InviteModel>(new InviteModel(std::move(collaborators)));
}

InviteModel::InviteModel(InviteCollaborators collaborators) : _c(std::move(collaborators)), _link(inviteLog) {}

InviteModel::~InviteModel() { _link.stop(); }

bool InviteModel::creatingOrLive() const {
  return std::holds_alternative<InviteCreating>(_state) || std::holds_alternative<InviteLive>(_state);
}

void InviteModel::clearNotice() {
  if (!_notice) return;
  _notice.reset();
  notifyListeners();
}

void InviteModel::setState(InviteState state, std::optional<std::string> notice) {
  _state = std::move(state);
  _notice = std::holds_alternative<InviteIdle>(_state) ? std::move(notice) : std::nullopt;
  notifyListeners();
}

QCoro::Task<void> InviteModel::create() {
  if (std::holds_alternative<InviteCreating>(_state)) co_return;
  auto self = shared_from_this();
  if (_c.busy && _c.busy()) {
    _notice = "This " + deviceWord(_c.platform) + " is already in a session.";
    notifyListeners();
    co_return;
  }
  _link.stop();
  const InviteState previous = _state;
  const std::uint64_t attempt = _link.nextAttempt();
  setState(InviteCreating{attempt});
  if (const auto* live = std::get_if<InviteLive>(&previous)) spawn(withdraw(live->invite));
  const auto stillAsking = [this, attempt] {
    const auto* creating = std::get_if<InviteCreating>(&_state);
    return creating && creating->attempt == attempt;
  };
  std::optional<Invite> invite;
  try {
    invite = co_await _c.invites->createInvite();
  } catch (const BackendException& error) {
    if (!stillAsking()) co_return;
    setState(InviteIdle{}, messageFor(error.failure()));
    if (error.failure() == BackendFailure::accountRequired && accountRequiredHook) accountRequiredHook();
    co_return;
  }
  if (!stillAsking()) {
    co_await withdraw(*invite);
    co_return;
  }
  goLive(*invite);
}

void InviteModel::goLive(const Invite& invite) {
  const auto remaining = inviteDeadlineFrom(invite.expiresAt, _c.clock->wallNow());
  if (remaining.count() == 0) {
    spawn(expire(invite));
    return;
  }
  const std::uint64_t attempt = _link.nextAttempt();
  setState(InviteLive{invite, remaining, inviteUrl(_c.webHost, invite.code), attempt});
  LinkFollowing<InviteRow> following;
  following.read = [invites = _c.invites, inviteId = invite.inviteId] { return invites->inviteById(inviteId); };
  following.onRow = [this](const InviteRow& row) { takeRow(row); };
  following.onTimeUp = [this, attempt, invite] {
    const auto* live = std::get_if<InviteLive>(&_state);
    if (live && live->attempt == attempt) spawn(expire(invite));
  };
  _link.follow(weak_from_this(), *_c.clock, rereadInterval, remaining, _c.invites->watchInvite(invite.inviteId),
               std::move(following));
}

void InviteModel::takeRow(const InviteRow& row) {
  const auto* live = std::get_if<InviteLive>(&_state);
  if (!live || row.id != live->invite.inviteId || !row.sessionId) return;
  const std::string sessionId = *row.sessionId;
  inviteLog("claimed; session " + sessionId);
  _link.stop();
  setState(InviteIdle{});
  if (_c.join) spawn(_c.join(sessionId));
}

QCoro::Task<std::optional<std::string>> InviteModel::cancelAndReadBack(std::string inviteId) {
  auto self = shared_from_this();
  try {
    co_await _c.invites->cancelInvite(inviteId);
  } catch (const BackendException& error) {
    inviteLog("cancel failed: " + nameOf(error));
  }
  try {
    const auto row = co_await _c.invites->inviteById(inviteId);
    if (row && row->id == inviteId) co_return row->sessionId;
  } catch (const BackendException& error) {
    inviteLog("read after cancel failed: " + nameOf(error));
  }
  co_return std::nullopt;
}

QCoro::Task<void> InviteModel::endStray(std::string sessionId) {
  auto self = shared_from_this();
  try {
    co_await _c.sessions->endSession(sessionId, "user");
  } catch (const BackendException& error) {
    inviteLog("end failed: " + nameOf(error));
  }
}

QCoro::Task<void> InviteModel::withdraw(Invite invite) {
  auto self = shared_from_this();
  const auto sessionId = co_await cancelAndReadBack(invite.inviteId);
  if (!sessionId) co_return;
  inviteLog("claimed after it was withdrawn; ending " + *sessionId);
  co_await endStray(*sessionId);
}

QCoro::Task<void> InviteModel::expire(Invite invite) {
  auto self = shared_from_this();
  _link.stop();
  const std::uint64_t attempt = _link.nextAttempt();
  setState(InviteExpired{attempt});
  const auto sessionId = co_await cancelAndReadBack(invite.inviteId);
  if (!sessionId) co_return;
  const auto* expired = std::get_if<InviteExpired>(&_state);
  if (expired && expired->attempt == attempt) {
    inviteLog("claimed as it expired; session " + *sessionId);
    setState(InviteIdle{});
    if (_c.join) co_await _c.join(*sessionId);
  } else {
    inviteLog("claimed after it was withdrawn; ending " + *sessionId);
    co_await endStray(*sessionId);
  }
}

QCoro::Task<void> InviteModel::cancel() {
  // While creating, the answer finds the attempt gone and withdraws the invite it brings.
  if (std::holds_alternative<InviteCreating>(_state)) {
    setState(InviteIdle{});
    co_return;
  }
  const auto* live = std::get_if<InviteLive>(&_state);
  if (!live) co_return;
  auto self = shared_from_this();
  const Invite invite = live->invite;
  _link.stop();
  setState(InviteIdle{});
  co_await withdraw(invite);
}

}  // namespace quelma
