#include "app/session/invites/give_access_model.h"

#include "app/backend/backend_failure.h"
#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/session/invites/invite_links.h"

namespace quelma {

namespace {

void giveAccessLog(const std::string& line) { appLog("give access: " + line); }

}  // namespace

std::string_view giveAccessEndingName(GiveAccessEnding ending) {
  switch (ending) {
    case GiveAccessEnding::expired: return "expired";
    case GiveAccessEnding::used: return "used";
    case GiveAccessEnding::revoked: return "revoked";
  }
  return "expired";
}

std::shared_ptr<GiveAccessModel> GiveAccessModel::create(GiveAccessCollaborators collaborators) {
  return std::shared_ptr<GiveAccessModel>(new GiveAccessModel(std::move(collaborators)));
}

GiveAccessModel::GiveAccessModel(GiveAccessCollaborators collaborators)
    : _c(std::move(collaborators)), _link(giveAccessLog) {}

GiveAccessModel::~GiveAccessModel() { _link.stop(); }

void GiveAccessModel::setMode(SessionMode mode) {
  if (mode == _mode) return;
  _mode = mode;
  notifyListeners();
}

void GiveAccessModel::clearNotice() {
  if (!_notice) return;
  _notice.reset();
  notifyListeners();
}

void GiveAccessModel::setState(GiveAccessState state, std::optional<std::string> notice) {
  _state = std::move(state);
  _notice = std::holds_alternative<GiveAccessIdle>(_state) ? std::move(notice) : std::nullopt;
  notifyListeners();
}

QCoro::Task<void> GiveAccessModel::create() {
  if (std::holds_alternative<GiveAccessCreating>(_state)) co_return;
  auto self = shared_from_this();
  _link.stop();
  const GiveAccessState previous = _state;
  const std::uint64_t attempt = _link.nextAttempt();
  setState(GiveAccessCreating{attempt});
  if (const auto* live = std::get_if<GiveAccessLive>(&previous)) spawn(revokeQuietly(live->link.inviteId));
  const auto stillAsking = [this, attempt] {
    const auto* creating = std::get_if<GiveAccessCreating>(&_state);
    return creating && creating->attempt == attempt;
  };
  std::optional<ShareLink> link;
  try {
    link = co_await _c.links->createShareLink(_mode);
  } catch (const BackendException& error) {
    if (stillAsking()) setState(GiveAccessIdle{}, messageFor(error.failure()));
    co_return;
  }
  if (!stillAsking()) {
    co_await revokeQuietly(link->inviteId);
    co_return;
  }
  goLive(*link);
}

void GiveAccessModel::goLive(const ShareLink& link) {
  const auto remaining = shareLinkDeadlineFrom(link.expiresAt, _c.clock->wallNow());
  if (remaining.count() == 0) {
    setState(GiveAccessEnded{GiveAccessEnding::expired});
    return;
  }
  const std::uint64_t attempt = _link.nextAttempt();
  setState(GiveAccessLive{link, remaining, shareLinkUrl(_c.webHost, link.code), attempt});
  LinkFollowing<ShareLinkRow> following;
  following.read = [links = _c.links, inviteId = link.inviteId] { return links->shareLinkById(inviteId); };
  following.onRow = [this](const ShareLinkRow& row) { takeRow(row); };
  following.onTimeUp = [this, attempt] {
    const auto* live = std::get_if<GiveAccessLive>(&_state);
    if (!live || live->attempt != attempt) return;
    _link.stop();
    setState(GiveAccessEnded{GiveAccessEnding::expired});
  };
  _link.follow(weak_from_this(), *_c.clock, rereadInterval, remaining, _c.links->watchShareLink(link.inviteId),
               std::move(following));
}

void GiveAccessModel::takeRow(const ShareLinkRow& row) {
  const auto* live = std::get_if<GiveAccessLive>(&_state);
  if (!live || row.id != live->link.inviteId) return;
  std::optional<GiveAccessEnding> ending;
  if (row.isUsed()) {
    ending = GiveAccessEnding::used;
  } else if (row.isRevoked()) {
    ending = GiveAccessEnding::revoked;
  } else if (row.isExpired()) {
    ending = GiveAccessEnding::expired;
  }
  if (!ending) return;
  _link.stop();
  setState(GiveAccessEnded{*ending});
}

QCoro::Task<void> GiveAccessModel::revokeQuietly(std::string inviteId) {
  auto self = shared_from_this();
  try {
    co_await _c.links->revokeShareLink(inviteId);
  } catch (const BackendException& error) {
    giveAccessLog("revoke failed: " + std::string(backendFailureName(error.failure())));
  }
}

QCoro::Task<void> GiveAccessModel::revoke() {
  const auto* live = std::get_if<GiveAccessLive>(&_state);
  if (!live) co_return;
  auto self = shared_from_this();
  const std::string inviteId = live->link.inviteId;
  _link.stop();
  setState(GiveAccessEnded{GiveAccessEnding::revoked});
  co_await revokeQuietly(inviteId);
}

}  // namespace quelma
