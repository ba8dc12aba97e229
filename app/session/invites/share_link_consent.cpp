#include "app/session/invites/share_link_consent.h"

#include "app/backend/backend_failure.h"
#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

namespace {

void consentLog(const std::string& line) { appLog("links: " + line); }

const std::string deadLinkLine = "This link has expired or was already used.";

// Failures that say nothing about the link itself: Connect stays possible and tries for real.
bool saysNothingOfTheLink(BackendFailure failure) {
  return failure == BackendFailure::network || failure == BackendFailure::rateLimited ||
         failure == BackendFailure::unknown;
}

}  // namespace

std::shared_ptr<ShareLinkConsentModel> ShareLinkConsentModel::create(ShareLinkConsentCollaborators collaborators) {
  return std::shared_ptr<ShareLinkConsentModel>(new ShareLinkConsentModel(std::move(collaborators)));
}

void ShareLinkConsentModel::offer(std::string code) {
  if (_offer) {
    // Never stacked, never swapped under the person's eyes.
    if (_offer->code != code) consentLog("another share link while one is asked about: dropped");
    // Brought forward again, the card waits its moment again: a page firing the link to raise the
    // window under a click must not have that click connect.
    if (_offer->armed) {
      _offer->armed = false;
      arm();
      notifyListeners();
    }
    if (_c.bringForward) _c.bringForward();
    return;
  }
  if (!isInviteCode(code) || (_c.blocked && _c.blocked())) {
    // The controller refuses a bad code or a busy computer with its notice, sending nothing.
    if (_c.open) spawn(_c.open(std::move(code)));
    return;
  }
  const std::uint64_t attempt = ++_attempt;
  _offer = ShareLinkOffer{};
  _offer->code = code;
  arm();
  notifyListeners();
  // A listener may have answered the card already.
  if (!_offer || _attempt != attempt) return;
  if (_c.bringForward) _c.bringForward();
  spawn(read(std::move(code), attempt));
}

void ShareLinkConsentModel::arm() {
  std::weak_ptr<ShareLinkConsentModel> weak = weak_from_this();
  const std::uint64_t attempt = _attempt;
  _armTimer = ScopedTimer::after(*_c.clock, armDelay, [weak, attempt] {
    auto self = weak.lock();
    if (!self || !self->_offer || self->_attempt != attempt) return;
    self->_armTimer.release();
    self->_offer->armed = true;
    self->notifyListeners();
  });
}

QCoro::Task<void> ShareLinkConsentModel::read(std::string code, std::uint64_t attempt) {
  auto self = shared_from_this();
  std::optional<ShareLinkPeek> peeked;
  std::optional<BackendFailure> failure;
  try {
    peeked = co_await _c.links->peekShareLink(code);
  } catch (const BackendException& error) {
    failure = error.failure();
  }
  if (!_offer || _attempt != attempt) co_return;
  _offer->checking = false;
  if (peeked) {
    _offer->mode = peeked->mode;
    if (peeked->expiresAt) {
      const auto left = *peeked->expiresAt - _c.clock->wallNow();
      if (left <= Duration::zero()) {
        _offer->problem = deadLinkLine;
      } else {
        std::weak_ptr<ShareLinkConsentModel> weak = self;
        _expiryTimer = ScopedTimer::after(*_c.clock, std::chrono::duration_cast<Duration>(left), [weak, attempt] {
          auto live = weak.lock();
          if (!live || !live->_offer || live->_attempt != attempt) return;
          live->_expiryTimer.release();
          live->_offer->problem = deadLinkLine;
          live->notifyListeners();
        });
      }
    }
  } else if (failure && !saysNothingOfTheLink(*failure)) {
    _offer->problem = inviteClaimNotice(*failure);
  } else {
    // A backend without the peek, or no answer: the mode stays unknown and Connect tries.
    consentLog("share link not read: " + std::string(backendFailureName(failure.value_or(BackendFailure::unknown))));
  }
  notifyListeners();
}

void ShareLinkConsentModel::connect() {
  if (!_offer || !_offer->canConnect()) return;
  std::string code = _offer->code;
  close();
  if (_c.open) spawn(_c.open(std::move(code)));
}

void ShareLinkConsentModel::cancel() {
  if (_offer) close();
}

void ShareLinkConsentModel::close() {
  _offer.reset();
  ++_attempt;
  _armTimer.cancel();
  _expiryTimer.cancel();
  notifyListeners();
}

}  // namespace quelma
