#include "app/session/controller/controller_session_model.h"

#include <QString>

#include "app/backend/backend_failure.h"
#include "app/backend/devices/computer_id.h"
#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {
namespace {

void controllerLog(const std::string& line) { appLog("[controller] " + line); }

std::string failureName(const BackendException& error) { return std::string(backendFailureName(error.failure())); }

}  // namespace

std::shared_ptr<ControllerSessionModel> ControllerSessionModel::create(ControllerCollaborators collaborators) {
  return std::shared_ptr<ControllerSessionModel>(new ControllerSessionModel(std::move(collaborators)));
}

void ControllerSessionModel::setState(ControllerState state) {
  if (!std::holds_alternative<ControllerIdle>(state)) _notice.reset();
  _state = std::move(state);
  notifyListeners();
}

void ControllerSessionModel::inboxChanged() {
  if (_run && _run->fileTransfers()) _run->fileTransfers()->inboxChanged();
}

void ControllerSessionModel::clearNotice() {
  _notice.reset();
  notifyListeners();
}

std::string ControllerSessionModel::noAnswerNotice(const std::optional<std::string>& computerId) const {
  return "No answer from " + (computerId ? "Computer " + formatComputerId(*computerId) : "the other computer") + ".";
}

std::optional<Session> ControllerSessionModel::currentSession() const {
  if (const auto* connecting = std::get_if<ControllerConnecting>(&_state)) return connecting->session;
  if (const auto* active = std::get_if<ControllerActive>(&_state)) return active->session;
  return std::nullopt;
}

bool ControllerSessionModel::viewOnly() const {
  if (std::holds_alternative<ControllerJoining>(_state) || (_run && _run->joined())) return true;
  if (auto session = currentSession(); session && session->mode == SessionMode::view) return true;
  const auto platform = peerPlatform();
  if (!platform) return _run && _run->portraitVideo();
  // The Linux build is a desktop like Windows: its screen can be driven.
  return *platform != "macos" && *platform != "windows" && *platform != "android" && *platform != "linux";
}

std::optional<std::string> ControllerSessionModel::hostLabel() const {
  if (const auto name = peerName()) {
    const QString trimmed = QString::fromStdString(*name).trimmed();
    if (!trimmed.isEmpty()) return trimmed.toStdString();
  }
  std::optional<std::string> computerId;
  if (const auto* connecting = std::get_if<ControllerConnecting>(&_state)) computerId = connecting->computerId;
  if (const auto* active = std::get_if<ControllerActive>(&_state)) computerId = active->computerId;
  if (computerId) return "Computer " + formatComputerId(*computerId);
  return std::nullopt;
}

std::optional<std::string> ControllerSessionModel::endNotice(const std::optional<std::string>& reason,
                                                             bool endedHere) const {
  NoticeOptions options;
  options.asHost = false;
  options.endedHere = endedHere;
  options.other = "device";
  options.hostName = hostLabel();
  return noticeFor(reason, options);
}

void ControllerSessionModel::dropRun() {
  if (auto run = std::exchange(_run, nullptr)) run->drop();
}

void ControllerSessionModel::goIdle(std::optional<std::string> notice) {
  dropRun();
  stopWaiting();
  _notice = std::move(notice);
  setState(ControllerIdle{});
}

QCoro::Task<void> ControllerSessionModel::connect(std::string computerId, std::optional<std::string> password) {
  if (!std::holds_alternative<ControllerIdle>(_state)) co_return;
  auto self = shared_from_this();
  if (_c.hostBusy && _c.hostBusy()) {
    _notice = "This " + deviceWord(_c.platform) + " is already in a session.";
    notifyListeners();
    co_return;
  }
  const auto parsed = parseComputerId(computerId);
  if (!parsed) {
    _notice = "Enter a 9-digit Computer ID.";
    notifyListeners();
    co_return;
  }
  // The backend answers its own ID as nobody there, which reads as if this computer were offline.
  if (_c.ownComputerId && _c.ownComputerId() == parsed) {
    _notice = "That is this " + deviceWord(_c.platform) + "'s own Computer ID. Enter the other computer's ID.";
    notifyListeners();
    co_return;
  }
  setState(ControllerRequesting{});
  if (password && !password->empty() && _c.unattended) {
    try {
      auto request = co_await _c.unattended->requestConnection(*parsed, *password);
      if (!std::holds_alternative<ControllerRequesting>(_state)) co_return;
      waitFor(request, *parsed);
    } catch (const UnattendedFailure& error) {
      if (!std::holds_alternative<ControllerRequesting>(_state)) co_return;
      goIdle(error.message());
      // Signed out: the account sheet, then the same connection with the password again.
      if (error.kind() == UnattendedFailureKind::accountRequired && accountRequiredAction) {
        accountRequiredAction(*parsed, password);
      }
    }
    co_return;
  }
  try {
    auto request = co_await _c.requests->requestConnection(*parsed);
    if (!std::holds_alternative<ControllerRequesting>(_state)) co_return;
    if (!request) {
      goIdle(messageFor(BackendFailure::notAvailable));
      co_return;
    }
    waitFor(*request, *parsed);
  } catch (const BackendException& error) {
    if (!std::holds_alternative<ControllerRequesting>(_state)) co_return;
    goIdle(messageFor(error.failure()));
    if (error.failure() == BackendFailure::accountRequired && accountRequiredAction) {
      accountRequiredAction(*parsed, std::nullopt);
    }
  }
}

QCoro::Task<void> ControllerSessionModel::openShareLink(std::string code) {
  if (!std::holds_alternative<ControllerIdle>(_state)) co_return;
  auto self = shared_from_this();
  if (_c.hostBusy && _c.hostBusy()) {
    _notice = "This " + deviceWord(_c.platform) + " is already in a session.";
    notifyListeners();
    co_return;
  }
  if (!_c.shareLinks) {
    controllerLog("share link refused: share links are not available here");
    co_return;
  }
  if (!isInviteCode(code)) {
    _notice = inviteClaimNotice(BackendFailure::invalidInput);
    notifyListeners();
    co_return;
  }
  setState(ControllerRequesting{});
  try {
    auto request = co_await _c.shareLinks->claimShareLink(code);
    if (!std::holds_alternative<ControllerRequesting>(_state)) {
      // Left while asking: the link's host must not be left with a request nobody waits for.
      co_await withdraw(request.id, "cancel failed: ");
      co_return;
    }
    waitFor(request, std::string());
  } catch (const BackendException& error) {
    controllerLog("share link claim failed: " + failureName(error));
    if (std::holds_alternative<ControllerRequesting>(_state)) goIdle(shareLinkNotice(error.failure()));
  }
}

void ControllerSessionModel::waitFor(const ConnectionRequest& request, const std::string& computerId) {
  auto left = std::chrono::duration_cast<std::chrono::seconds>(request.expiresAt - _c.clock->wallNow());
  left = std::clamp(left, std::chrono::seconds(0), requestWaitLimit);
  if (left.count() == 0) {
    spawn(giveUp(request, computerId));
    return;
  }
  std::weak_ptr<ControllerSessionModel> weak = weak_from_this();
  _requestWatch = _c.requests->watchRequest(request.id)
                      .listen(
                          [weak](const ConnectionRequest& row) {
                            if (auto self = weak.lock()) self->requestRow(row);
                          },
                          [](std::exception_ptr error) { controllerLog("watch failed: " + describe(error)); });
  _waitTimer = ScopedTimer::after(*_c.clock, left, [weak, request, computerId] {
    if (auto self = weak.lock()) {
      self->_waitTimer.release();
      spawn(self->giveUp(request, computerId));
    }
  });
  setState(ControllerWaiting{request, computerId, left});
}

void ControllerSessionModel::stopWaiting() {
  _waitTimer.cancel();
  _requestWatch.cancel();
}

void ControllerSessionModel::requestRow(const ConnectionRequest& row) {
  const auto* waiting = std::get_if<ControllerWaiting>(&_state);
  if (!waiting || waiting->request.id != row.id) return;
  // A request made through a share link has no requested ID.
  const std::string label =
      waiting->computerId.empty() ? "The other computer" : "Computer " + formatComputerId(waiting->computerId);
  switch (row.status) {
    case RequestStatus::pending: break;
    case RequestStatus::accepted: spawn(startAfterAccept(row, waiting->computerId)); break;
    case RequestStatus::rejected:
      goIdle(row.declinedBusy ? label + " is busy right now." : label + " didn't allow this.");
      break;
    case RequestStatus::cancelled: goIdle(std::nullopt); break;
    case RequestStatus::expired: goIdle(noAnswerNotice(requestedId(waiting->computerId))); break;
  }
}

QCoro::Task<void> ControllerSessionModel::giveUp(ConnectionRequest request, std::string computerId) {
  auto self = shared_from_this();
  goIdle(noAnswerNotice(requestedId(computerId)));
  co_await withdraw(request.id, "expiry cancel failed: ");
}

QCoro::Task<void> ControllerSessionModel::cancel() {
  const auto* waiting = std::get_if<ControllerWaiting>(&_state);
  if (!waiting) co_return;
  auto self = shared_from_this();
  const std::string requestId = waiting->request.id;
  goIdle(std::nullopt);
  co_await withdraw(requestId, "cancel failed: ");
}

QCoro::Task<void> ControllerSessionModel::withdraw(std::string requestId, std::string failureLabel) {
  auto self = shared_from_this();
  try {
    co_await _c.requests->cancelRequest(requestId);
  } catch (const BackendException& error) {
    if (error.failure() != BackendFailure::notPending) {
      controllerLog(failureLabel + failureName(error));
      co_return;
    }
  }
  // No longer pending: the host may have accepted at the last moment. End what it created.
  try {
    auto session = co_await _c.sessions->sessionForRequest(requestId);
    if (session && session->status != SessionStatus::ended) co_await _c.sessions->endSession(session->id, "user");
  } catch (const BackendException& error) {
    controllerLog("reconcile failed: " + failureName(error));
  }
}

void ControllerSessionModel::abandon(const Session& session) {
  spawn([](SessionBackend* sessions, std::string id) -> QCoro::Task<void> {
    try {
      co_await sessions->endSession(std::move(id), "user");
    } catch (const BackendException& error) {
      controllerLog("abandoned end failed: " + failureName(error));
    }
  }(_c.sessions, session.id));
}

QCoro::Task<void> ControllerSessionModel::startAfterAccept(ConnectionRequest request, std::string computerId) {
  auto self = shared_from_this();
  const ControllerState startedFrom = _state;
  stopWaiting();
  try {
    auto session = co_await _c.sessions->sessionForRequest(request.id);
    const bool unchanged = _state == startedFrom;
    if (!session) {
      if (unchanged) goIdle("Could not start the session.");
      co_return;
    }
    if (!unchanged) {
      abandon(*session);
      co_return;
    }
    if (session->status == SessionStatus::ended) {
      goIdle(endNotice(session->endReason, false));
      co_return;
    }
    begin(*session, requestedId(computerId), false);
  } catch (const BackendException& error) {
    if (_state == startedFrom) goIdle(messageFor(error.failure()));
  }
}

QCoro::Task<void> ControllerSessionModel::joinSession(std::string sessionId) {
  auto self = shared_from_this();
  if (!std::holds_alternative<ControllerIdle>(_state) || (_c.hostBusy && _c.hostBusy())) {
    Session gone;
    gone.id = sessionId;
    abandon(gone);
    co_return;
  }
  setState(ControllerJoining{});
  try {
    auto session = co_await _c.sessions->sessionById(sessionId);
    if (!std::holds_alternative<ControllerJoining>(_state)) {
      if (session) abandon(*session);
      co_return;
    }
    if (!session) {
      goIdle("Could not start the session.");
    } else if (session->status == SessionStatus::ended) {
      goIdle(endNotice(session->endReason, false));
    } else {
      begin(*session, std::nullopt, true);
    }
  } catch (const BackendException& error) {
    if (std::holds_alternative<ControllerJoining>(_state)) {
      goIdle(messageFor(error.failure()));
    } else {
      Session gone;
      gone.id = sessionId;
      abandon(gone);
    }
  }
}

void ControllerSessionModel::begin(const Session& session, std::optional<std::string> computerId, bool joined) {
  dropRun();
  std::weak_ptr<ControllerSessionModel> weak = weak_from_this();

  SessionRunRole role;
  role.role = PeerRole::controller;
  role.watch.connectTime = connectTime;
  role.watch.hostName = [weak]() -> std::optional<std::string> {
    auto self = weak.lock();
    return self ? self->hostLabel() : std::nullopt;
  };
  role.joined = joined;
  role.files.inboxOpen = _c.inboxOpen;
  role.rowChanged = [weak, computerId](const Session& row) {
    if (auto self = weak.lock()) self->sessionRow(row, computerId);
  };
  role.ended = [weak](const SessionRunEnd& end) {
    if (auto self = weak.lock()) self->goIdle(end.notice);
  };
  role.clipboardAllowed = [weak] {
    auto self = weak.lock();
    return self && !self->viewOnly();
  };
  role.changed = [weak](SessionRunChange) {
    if (auto self = weak.lock()) self->notifyListeners();
  };
  _run = SessionRun::create(SessionRunParts::of(_c), std::move(role), session);
  // Held and shown before it starts: a row that has already ended drops it during the start.
  const auto run = _run;
  setState(ControllerConnecting{session, computerId});
  if (_run == run) run->start();
}

void ControllerSessionModel::sessionRow(const Session& row, const std::optional<std::string>& computerId) {
  auto previous = currentSession();
  if (_run && previous && previous->mode == SessionMode::control && row.mode == SessionMode::view) {
    _run->setNote(hostLabel().value_or("The other computer") + " switched you to view only.");
  }
  if (row.status == SessionStatus::active) {
    setState(ControllerActive{row, computerId});
  } else {
    setState(ControllerConnecting{row, computerId});
  }
}

void ControllerSessionModel::disconnect(std::string reason) {
  if (std::holds_alternative<ControllerJoining>(_state)) {
    goIdle(std::nullopt);
    return;
  }
  if (_run) spawn(_run->leave(std::move(reason)));
}

void ControllerSessionModel::sendInput(const InputMessage& message) {
  if (!std::holds_alternative<ControllerActive>(_state) || !_run || viewOnly()) return;
  _run->sendInput(message);
}

}  // namespace quelma
