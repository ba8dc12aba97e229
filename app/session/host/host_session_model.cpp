#include "app/session/host/host_session_model.h"

#include <QString>
#include <algorithm>

#include "app/backend/backend_failure.h"
#include "app/backend/devices/computer_id.h"
#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/session/files/file_names.h"

namespace quelma {
namespace {

void hostLog(const std::string& line) { appLog("[host] " + line); }

std::string failureName(const BackendException& error) { return std::string(backendFailureName(error.failure())); }

const char* const linkGoneNotice = "This link has expired or was already used.";

NoticeOptions hostNotice(bool endedHere, std::optional<std::string> viewerName) {
  NoticeOptions options;
  options.asHost = true;
  options.endedHere = endedHere;
  options.other = "device";
  options.viewerName = std::move(viewerName);
  return options;
}

}  // namespace

std::shared_ptr<HostSessionModel> HostSessionModel::create(HostCollaborators collaborators) {
  return std::shared_ptr<HostSessionModel>(new HostSessionModel(std::move(collaborators)));
}

HostSessionModel::~HostSessionModel() {
  _incoming.cancel();
  _incomingTimer.cancel();
  dropRun();
}

// ---- state -------------------------------------------------------------------------------------

void HostSessionModel::setState(HostState state) {
  if (!std::holds_alternative<HostIdle>(state)) _notice.reset();
  _state = std::move(state);
  notifyListeners();
}

void HostSessionModel::dropRun() {
  if (auto run = std::exchange(_run, nullptr)) run->drop();
}

void HostSessionModel::goIdle(std::optional<std::string> notice) {
  dropRun();
  _incomingTimer.cancel();
  _notice = std::move(notice);
  setState(HostIdle{});
}

void HostSessionModel::clearNotice() {
  _notice.reset();
  notifyListeners();
}

std::optional<std::string> HostSessionModel::acceptBlocker() const {
  return _c.acceptBlocker ? _c.acceptBlocker() : std::nullopt;
}

std::string HostSessionModel::unattendedNotice(const ConnectionRequest& request) const {
  return request.viewerLabel().value_or("Computer " + request.formattedRequesterId()) +
         " connected with your unattended password.";
}

std::optional<Session> HostSessionModel::currentSession() const {
  if (const auto* connecting = std::get_if<HostConnecting>(&_state)) return connecting->session;
  if (const auto* active = std::get_if<HostActive>(&_state)) return active->session;
  return std::nullopt;
}

const ConnectionRequest* HostSessionModel::currentRequest() const {
  return _run && _run->request() ? &*_run->request() : nullptr;
}

Duration HostSessionModel::timeLeft(const ConnectionRequest& request) const {
  return deadlineFrom(request.expiresAt, _c.clock->wallNow());
}

void HostSessionModel::closeRequest(const std::string& requestId) {
  _closed.erase(std::remove(_closed.begin(), _closed.end(), requestId), _closed.end());
  _closed.push_back(requestId);
  while (_closed.size() > closedRequestLimit) _closed.pop_front();
}

bool HostSessionModel::isClosed(const std::string& requestId) const {
  return std::find(_closed.begin(), _closed.end(), requestId) != _closed.end();
}

// ---- incoming requests -------------------------------------------------------------------------

void HostSessionModel::attach(std::string deviceId) {
  if (_deviceId == deviceId) return;
  _deviceId = deviceId;
  std::weak_ptr<HostSessionModel> weak = weak_from_this();
  _incoming = _c.requests->watchIncoming(deviceId).listen(
      [weak](const ConnectionRequest& row) {
        if (auto self = weak.lock()) self->requestRow(row);
      },
      [](std::exception_ptr error) { hostLog("watch failed: " + describe(error)); });
}

void HostSessionModel::requestRow(const ConnectionRequest& row) {
  if (!_deviceId || row.targetDeviceId != *_deviceId) return;
  const auto* incoming = std::get_if<HostIncoming>(&_state);
  if (row.status != RequestStatus::pending) {
    if (incoming && incoming->request.id == row.id &&
        (row.status == RequestStatus::cancelled || row.status == RequestStatus::expired)) {
      closeRequest(row.id);
      goIdle(row.status == RequestStatus::cancelled ? "The other device cancelled the request."
                                                    : "The request expired.");
    }
    return;
  }
  if (isClosed(row.id) || (incoming && incoming->request.id == row.id)) return;
  const Duration left = timeLeft(row);
  if (left <= Duration::zero()) return;
  if (_answeringOnItsOwn == row.id) return;

  const bool viewing = _c.viewing && _c.viewing();
  if (!_answeringOnItsOwn && !viewing && sameViewer(row)) {
    spawn(reconnectOverCurrent(row));
    return;
  }
  if (std::holds_alternative<HostIdle>(_state) && !viewing && !_answeringOnItsOwn) {
    const bool blocked = acceptBlocker().has_value();
    if (!blocked && recentEndingAllows(row)) {
      spawn(autoReconnect(row, *_recentEnding));
      return;
    }
    if (!blocked && row.unattended && _c.unattendedMode) {
      if (auto allowed = _c.unattendedMode()) {
        spawn(acceptUnattended(row, *allowed));
        return;
      }
    }
    show(row, left);
    return;
  }
  hostLog("busy; auto-rejecting " + row.id);
  spawn(declineBusy(row.id));
}

void HostSessionModel::show(const ConnectionRequest& request, Duration left) {
  _incomingTimer.cancel();
  std::weak_ptr<HostSessionModel> weak = weak_from_this();
  const std::string id = request.id;
  _incomingTimer = ScopedTimer::after(*_c.clock, left, [weak, id] {
    auto self = weak.lock();
    if (!self) return;
    self->_incomingTimer.release();
    const auto* incoming = std::get_if<HostIncoming>(&self->_state);
    if (!incoming || incoming->request.id != id) return;
    self->closeRequest(id);
    self->goIdle("The request expired.");
  });
  setState(HostIncoming{request, std::chrono::duration_cast<std::chrono::seconds>(left)});
}

QCoro::Task<void> HostSessionModel::declineBusy(std::string requestId) {
  RequestBackend* requests = _c.requests;
  try {
    // Named first: g++ 12 destroys an aggregate temporary inside a co_await expression twice.
    const RespondOptions options{.busy = true};
    co_await requests->respondToRequest(std::move(requestId), false, options);
  } catch (const BackendException& error) {
    hostLog("auto-reject failed: " + failureName(error));
  }
}

bool HostSessionModel::sameViewer(const ConnectionRequest& request) const {
  const auto session = currentSession();
  if (!session) return false;
  const ConnectionRequest* current = currentRequest();
  if (current && current->id == request.id) return false;
  if (request.id == session->requestId) return false;
  if (request.createdAt < session->createdAt) return false;
  std::optional<std::string> account = session->controllerAccountId;
  if (!account && current) account = current->requesterAccountId;
  if (!account || request.requesterAccountId != account) return false;
  return request.requesterDeviceId == session->controllerDeviceId;
}

bool HostSessionModel::recentEndingAllows(const ConnectionRequest& request) const {
  if (!_recentEnding) return false;
  const RecentEnding& ending = *_recentEnding;
  if (!ending.accountId || request.requesterAccountId != ending.accountId) return false;
  if (request.requesterDeviceId != ending.deviceId) return false;
  if (ending.reason != "network_lost" && ending.reason != "connection_failed" && ending.reason != "viewer_left") {
    return false;
  }
  return _c.clock->wallNow() - ending.at < reconnectWindow;
}

QCoro::Task<void> HostSessionModel::reconnectOverCurrent(ConnectionRequest request) {
  auto self = shared_from_this();
  if (auto run = _run) co_await run->leave("network_lost");
  if (std::holds_alternative<HostIdle>(_state)) requestRow(request);
}

QCoro::Task<void> HostSessionModel::autoReconnect(ConnectionRequest request, RecentEnding ending) {
  auto self = shared_from_this();
  _answeringOnItsOwn = request.id;
  _recentEnding.reset();
  hostLog("auto-allowing a reconnect (" + request.id + ")");
  std::optional<Session> session;
  try {
    const RespondOptions options{.mode = ending.mode, .resumeSessionId = ending.sessionId};
    session = co_await _c.requests->respondToRequest(request.id, true, options);
  } catch (const BackendException& error) {
    hostLog("auto-allow refused: " + failureName(error) + "; asking instead");
  }
  _answeringOnItsOwn.reset();
  if (!std::holds_alternative<HostIdle>(_state)) {
    if (session) abandon(session->id);
    co_return;
  }
  if (!session) {
    const Duration left = timeLeft(request);
    if (left > Duration::zero() && !isClosed(request.id)) show(request, left);
    co_return;
  }
  if (refuseMode(ending.mode, *session)) co_return;
  startSession(*session, request.requesterComputerId, request, std::nullopt);
  if (_run)
    _run->setNote(request.viewerLabel().value_or("Computer " + request.formattedRequesterId()) + " reconnected");
  notifyListeners();
}

QCoro::Task<void> HostSessionModel::acceptUnattended(ConnectionRequest request, SessionMode allowed) {
  auto self = shared_from_this();
  _answeringOnItsOwn = request.id;
  const SessionMode granted = allowed == SessionMode::view || request.requestedMode == SessionMode::view
                                  ? SessionMode::view
                                  : SessionMode::control;
  hostLog("unattended request (" + request.id + "); accepting");
  std::optional<Session> session;
  bool gone = false;
  try {
    const RespondOptions options{.mode = granted};
    session = co_await _c.requests->respondToRequest(request.id, true, options);
  } catch (const BackendException& error) {
    hostLog("unattended accept refused: " + failureName(error));
    gone = error.failure() == BackendFailure::notPending || error.failure() == BackendFailure::expired;
  }
  _answeringOnItsOwn.reset();
  if (!std::holds_alternative<HostIdle>(_state)) {
    if (session) abandon(session->id);
    co_return;
  }
  if (session) {
    if (refuseMode(granted, *session)) co_return;
    startSession(*session, request.requesterComputerId, request, std::nullopt);
    if (_run) _run->setNote(unattendedNotice(request));
    notifyListeners();
  } else if (gone) {
    closeRequest(request.id);
  } else {
    const Duration left = timeLeft(request);
    if (left > Duration::zero() && !isClosed(request.id)) show(request, left);
  }
}

// ---- the user's answer -------------------------------------------------------------------------

QCoro::Task<void> HostSessionModel::accept(std::optional<SessionMode> mode) {
  const auto* incoming = std::get_if<HostIncoming>(&_state);
  if (_accepting || !incoming) co_return;
  auto self = shared_from_this();
  if (auto blocker = acceptBlocker()) {
    _notice = std::move(blocker);
    notifyListeners();
    co_return;
  }
  const ConnectionRequest request = incoming->request;
  SessionMode granted = request.requestedMode;
  if (!request.inviteId) {
    const SessionMode chosen = mode.value_or(request.requestedMode);
    granted = chosen == SessionMode::view || request.requestedMode == SessionMode::view ? SessionMode::view
                                                                                        : SessionMode::control;
  }
  _accepting = true;
  _incomingTimer.cancel();
  const HostState startedFrom = _state;
  try {
    const RespondOptions options{.mode = granted};
    auto session = co_await _c.requests->respondToRequest(request.id, true, options);
    if (_state != startedFrom) {
      if (session) abandon(session->id);
    } else if (!session) {
      goIdle(request.inviteId ? "The link was closed." : "Could not start the session.");
    } else if (!refuseMode(granted, *session)) {
      startSession(*session, request.requesterComputerId, request, std::nullopt);
    }
  } catch (const BackendException& error) {
    if (_state == startedFrom) goIdle(messageFor(error.failure()));
  }
  _accepting = false;
}

QCoro::Task<void> HostSessionModel::reject() {
  const auto* incoming = std::get_if<HostIncoming>(&_state);
  if (!incoming) co_return;
  auto self = shared_from_this();
  const std::string id = incoming->request.id;
  goIdle(std::nullopt);
  closeRequest(id);
  try {
    co_await _c.requests->respondToRequest(id, false);
  } catch (const BackendException& error) {
    hostLog("reject failed: " + failureName(error));
  }
}

void HostSessionModel::abandon(const std::string& sessionId, std::string reason) {
  spawn([](SessionBackend* sessions, std::string id, std::string why) -> QCoro::Task<void> {
    try {
      co_await sessions->endSession(std::move(id), std::move(why));
    } catch (const BackendException& error) {
      hostLog("abandoned end failed: " + failureName(error));
    }
  }(_c.sessions, sessionId, std::move(reason)));
}

bool HostSessionModel::refuseMode(SessionMode granted, const Session& session) {
  if (granted != SessionMode::view || session.mode != SessionMode::control) return false;
  abandon(session.id, "host_revoked");
  goIdle("Could not start the session as view only.");
  return true;
}

// ---- the running session -----------------------------------------------------------------------

void HostSessionModel::startSession(const Session& session, std::string requesterComputerId,
                                    std::optional<ConnectionRequest> request, std::optional<std::string> peerName) {
  _incomingTimer.cancel();
  if (request) closeRequest(request->id);
  dropRun();

  std::weak_ptr<HostSessionModel> weak = weak_from_this();
  SessionRunRole role;
  role.role = PeerRole::host;
  role.watch.connectTime = connectTime;
  role.watch.viewerName = request ? request->viewerLabel() : std::nullopt;
  role.request = std::move(request);
  role.peerName = peerName;
  role.files.inboxOpen = [weak] {
    auto self = weak.lock();
    return self && self->mode() == SessionMode::control;
  };
  role.rowChanged = [weak, requesterComputerId, peerName](const Session& row) {
    if (auto self = weak.lock()) self->sessionRow(row, requesterComputerId, peerName);
  };
  role.ended = [weak](const SessionRunEnd& end) {
    if (auto self = weak.lock()) self->sessionEnded(end);
  };
  role.clipboardAllowed = [weak] {
    auto self = weak.lock();
    return self && self->mode() == SessionMode::control;
  };
  // Statistics are only logged on this side.
  role.changed = [weak](SessionRunChange what) {
    auto self = weak.lock();
    if (self && what != SessionRunChange::stats) self->notifyListeners();
  };
  // Release builds log nothing: the person who copied is the one to tell.
  role.clipboardNotSent = [weak](std::size_t messageBytes, std::size_t limitBytes) {
    auto self = weak.lock();
    if (!self || !self->_run || !std::holds_alternative<HostActive>(self->_state)) return;
    self->_run->setNote("Your copy (" + formatFileSize(messageBytes) +
                        ") is too large to reach the viewer, who takes " + formatFileSize(limitBytes) +
                        " at most. Copy less at a time.");
    self->notifyListeners();
  };
  _run = SessionRun::create(SessionRunParts::of(_c), std::move(role), session);
  // Held and shown before it starts: a row that has already ended drops it during the start.
  const auto run = _run;
  setState(HostConnecting{session, requesterComputerId, peerName});
  if (_run == run) run->start();
}

void HostSessionModel::sessionRow(const Session& row, const std::string& requesterComputerId,
                                  const std::optional<std::string>& peerName) {
  if (row.status != SessionStatus::active) {
    setState(HostConnecting{row, requesterComputerId, peerName});
    return;
  }
  std::optional<std::string> name;
  std::optional<std::string> email;
  if (const ConnectionRequest* request = currentRequest()) {
    name = request->requesterAccountName;
    email = request->requesterAccountEmail;
  }
  setState(HostActive{name, email, row, requesterComputerId, peerName});
}

void HostSessionModel::sessionEnded(const SessionRunEnd& end) {
  recordRecentEnding(end);
  goIdle(end.notice);
}

void HostSessionModel::recordRecentEnding(const SessionRunEnd& end) {
  const auto session = currentSession();
  if (!session || !_run) return;
  RecentEnding ending;
  if (end.reason) {
    ending.reason = end.reason;
  } else if (end.rowReason == "viewer_left") {
    ending.reason = end.rowReason;
  }
  ending.accountId = session->controllerAccountId;
  if (!ending.accountId && currentRequest()) ending.accountId = currentRequest()->requesterAccountId;
  ending.deviceId = session->controllerDeviceId;
  ending.at = _c.clock->wallNow();
  ending.mode = _run->mode();
  ending.sessionId = session->id;
  _recentEnding = std::move(ending);
}

void HostSessionModel::stop() { endSession("host_revoked"); }

void HostSessionModel::endForQuit() { endSession("user"); }

void HostSessionModel::endSession(const std::string& reason) {
  if (_run && currentSession()) spawn(_run->leave(reason));
}

void HostSessionModel::switchToViewOnly() {
  const auto* active = std::get_if<HostActive>(&_state);
  if (!active || !_run || _run->mode() != SessionMode::control) return;
  const std::string sessionId = active->session.id;
  _run->lowerToView();
  notifyListeners();
  try {
    _c.bridge->setInputMode(SessionMode::view);
  } catch (const std::exception& error) {
    hostLog(std::string("lowering the input mode failed: ") + error.what());
  }
  spawn([](SessionBackend* sessions, std::string id) -> QCoro::Task<void> {
    try {
      co_await sessions->setSessionMode(std::move(id), SessionMode::view);
    } catch (const BackendException& error) {
      hostLog("set_session_mode failed: " + failureName(error));
    }
  }(_c.sessions, sessionId));
}

// ---- invite links ------------------------------------------------------------------------------

bool HostSessionModel::openInvite(std::string code) {
  const bool wasShowing = [&] {
    const auto* invited = std::get_if<HostInvited>(&_state);
    return invited && invited->code == code;
  }();
  if (!openPeekedInvite(code, InvitePeek{})) return false;
  if (!wasShowing) spawn(peekInvite(std::move(code)));
  return true;
}

bool HostSessionModel::openPeekedInvite(std::string code, InvitePeek who) {
  if (!_c.inviteClaims) return false;
  // Busy: the link is not shown, and the person is told why nothing happened.
  const auto refuseBusy = [this] {
    hostLog("busy; not opening an invite link");
    _notice = "This " + deviceWord(_c.platform) + " is already in a session.";
    notifyListeners();
    return false;
  };
  if (std::holds_alternative<HostIncoming>(_state) || currentSession()) return refuseBusy();
  if (std::holds_alternative<HostIdle>(_state) && _c.viewing && _c.viewing()) return refuseBusy();
  if (const auto* invited = std::get_if<HostInvited>(&_state)) {
    if (invited->code == code) return true;
    if (invited->claiming) return refuseBusy();
  }
  setState(HostInvited{std::move(code), false, std::move(who.controllerComputerId), std::move(who.controllerName),
                       std::move(who.creatorAccountName), std::move(who.creatorAccountEmail)});
  return true;
}

QCoro::Task<void> HostSessionModel::peekInvite(std::string code) {
  auto self = shared_from_this();
  auto showing = [this, &code] {
    const auto* invited = std::get_if<HostInvited>(&_state);
    return invited && invited->code == code && !invited->claiming;
  };
  try {
    InvitePeek peek = co_await _c.inviteClaims->peekInvite(code);
    if (showing()) {
      setState(HostInvited{code, false, peek.controllerComputerId, peek.controllerName, peek.creatorAccountName,
                           peek.creatorAccountEmail});
    }
  } catch (const BackendException& error) {
    hostLog("invite peek failed: " + failureName(error));
    const bool gone =
        error.failure() == BackendFailure::notAvailable || error.failure() == BackendFailure::invalidInput;
    if (gone && showing()) goIdle(linkGoneNotice);
  }
}

QCoro::Task<void> HostSessionModel::shareInvite() {
  const auto* invited = std::get_if<HostInvited>(&_state);
  if (!invited || invited->claiming) co_return;
  auto self = shared_from_this();
  // Sharing through a link is accepting: the same blocker refuses it, and the link stays open.
  if (auto blocker = acceptBlocker()) {
    _notice = std::move(blocker);
    notifyListeners();
    co_return;
  }
  HostInvited claiming = *invited;
  claiming.claiming = true;
  const std::string code = claiming.code;
  setState(claiming);
  const HostState startedFrom = _state;

  ClaimedInvite claimed;
  try {
    claimed = co_await _c.inviteClaims->claimInvite(code);
  } catch (const BackendException& error) {
    hostLog("invite claim failed: " + failureName(error));
    if (_state == startedFrom) {
      const bool transient =
          error.failure() == BackendFailure::network || error.failure() == BackendFailure::rateLimited;
      goIdle(transient ? messageFor(error.failure()) : std::string(linkGoneNotice));
    }
    co_return;
  }
  if (_state != startedFrom) {
    abandon(claimed.sessionId);
    co_return;
  }
  std::optional<Session> session;
  try {
    session = co_await _c.sessions->sessionById(claimed.sessionId);
  } catch (const BackendException& error) {
    hostLog("claimed session unreadable: " + failureName(error));
    if (_state == startedFrom) {
      abandon(claimed.sessionId, "capture_failed");
      goIdle("Screen sharing could not start.");
    } else {
      abandon(claimed.sessionId);
    }
    co_return;
  }
  if (_state != startedFrom) {
    abandon(claimed.sessionId);
  } else if (!session) {
    goIdle("Could not start the session.");
  } else if (session->status == SessionStatus::ended) {
    goIdle(noticeFor(session->endReason, hostNotice(false, std::nullopt)));
  } else {
    startSession(*session, claimed.controllerComputerId, std::nullopt, claimed.controllerName);
  }
}

void HostSessionModel::cancelInvite() {
  if (std::holds_alternative<HostInvited>(_state)) goIdle(std::nullopt);
}

}  // namespace quelma
