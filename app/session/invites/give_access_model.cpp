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

GiveAccessModel::~GiveAccessModel() { stopWatching(); }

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

void GiveAccessModel::stopWatching() {
  _expiryTimer.cancel();
  _rereadTimer.cancel();
  _rows.cancel();
}

QCoro::Task<void> GiveAccessModel::create() {
  if (std::holds_alternative<GiveAccessCreating>(_state)) co_return;
  auto self = shared_from_this();
  stopWatching();
  const GiveAccessState previous = _state;
  const std::uint64_t attempt = ++_attempts;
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
  const std::uint64_t attempt = ++_attempts;
  setState(GiveAccessLive{link, remaining, shareLinkUrl(_c.webHost, link.code), attempt});
  std::weak_ptr<GiveAccessModel> weak = weak_from_this();
  _rows = _c.links->watchShareLink(link.inviteId)
              .listen(
                  [weak](const ShareLinkRow& row) {
                    if (auto self = weak.lock()) self->takeRow(row);
                  },
                  [](std::exception_ptr) {});
  _rereadTimer = ScopedTimer::every(*_c.clock, rereadInterval, [weak] {
    if (auto self = weak.lock()) spawn(self->reread());
  });
  _expiryTimer = ScopedTimer::after(*_c.clock, remaining, [weak, attempt] {
    auto self = weak.lock();
    if (!self) return;
    self->_expiryTimer.release();
    const auto* live = std::get_if<GiveAccessLive>(&self->_state);
    if (!live || live->attempt != attempt) return;
    self->stopWatching();
    self->setState(GiveAccessEnded{GiveAccessEnding::expired});
  });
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
  stopWatching();
  setState(GiveAccessEnded{*ending});
}

QCoro::Task<void> GiveAccessModel::reread() {
  const auto* live = std::get_if<GiveAccessLive>(&_state);
  if (_rereading || !live) co_return;
  auto self = shared_from_this();
  const std::string inviteId = live->link.inviteId;
  _rereading = true;
  std::optional<ShareLinkRow> row;
  try {
    row = co_await _c.links->shareLinkById(inviteId);
  } catch (const BackendException& error) {
    giveAccessLog("re-read failed: " + std::string(backendFailureName(error.failure())));
  }
  _rereading = false;
  if (row) takeRow(*row);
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
  stopWatching();
  setState(GiveAccessEnded{GiveAccessEnding::revoked});
  co_await revokeQuietly(inviteId);
}

}  // namespace quelma
