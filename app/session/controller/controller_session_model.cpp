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

void ControllerSessionModel::clearNotice() {
  _notice.reset();
  notifyListeners();
}

std::string ControllerSessionModel::deviceWord() const {
  switch (_c.platform) {
    case QuelmaPlatform::mac: return "Mac";
    case QuelmaPlatform::iphone: return "iPhone";
    case QuelmaPlatform::android: return "Android phone";
    default: return "PC";
  }
}

std::string ControllerSessionModel::noAnswerNotice(const std::optional<std::string>& computerId) const {
  return "No answer from " + (computerId ? "Computer " + formatComputerId(*computerId) : "the other computer") + ".";
}

QCoro::Task<void> ControllerSessionModel::adoptFilesChannel(std::shared_ptr<FilesChannel> channel) {
  auto self = shared_from_this();
  if (!_c.files || !_flow || _files) {
    channel->close();
    co_return;
  }
  const auto flow = _flow;
  const std::string name = co_await readFilesLocalName(*_c.files, _c.platform);
  if (_flow != flow || _files) {
    channel->close();
    co_return;
  }
  FileTransfers::Options options;
  options.source = _c.files->source;
  _files = FileTransfers::create(std::move(channel), name, _c.files->saver, *_c.clock, std::move(options));
  _files->start();
  notifyListeners();
}

std::optional<Session> ControllerSessionModel::currentSession() const {
  if (const auto* connecting = std::get_if<ControllerConnecting>(&_state)) return connecting->session;
  if (const auto* active = std::get_if<ControllerActive>(&_state)) return active->session;
  return std::nullopt;
}

bool ControllerSessionModel::viewOnly() const {
  if (_joined) return true;
  if (auto session = currentSession(); session && session->mode == SessionMode::view) return true;
  if (!_peerPlatform) return _portraitVideo;
  // The Linux build is a desktop like Windows: its screen can be driven.
  return *_peerPlatform != "macos" && *_peerPlatform != "windows" && *_peerPlatform != "android" &&
         *_peerPlatform != "linux";
}

std::optional<std::string> ControllerSessionModel::hostLabel() const {
  if (_peerName) {
    const QString trimmed = QString::fromStdString(*_peerName).trimmed();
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

void ControllerSessionModel::goIdle(std::optional<std::string> notice) {
  if (_flow) spawn(std::exchange(_flow, nullptr)->dispose());
  if (_files) std::exchange(_files, nullptr)->dispose();
  if (_watch) std::exchange(_watch, nullptr)->dispose();
  _joined = false;
  _peerPlatform.reset();
  _peerName.reset();
  _roundTripMs.reset();
  _portraitVideo = false;
  _remoteVideo.reset();
  _lastStats.reset();
  _statsText.reset();
  _stallDetector.reset();
  _stallWarning.reset();
  _viewOnlyNote.reset();
  stopWaiting();
  _notice = std::move(notice);
  setState(ControllerIdle{});
}

QCoro::Task<void> ControllerSessionModel::connect(std::string computerId, std::optional<std::string> password) {
  if (!std::holds_alternative<ControllerIdle>(_state)) co_return;
  auto self = shared_from_this();
  if (_c.hostBusy && _c.hostBusy()) {
    _notice = "This " + deviceWord() + " is already in a session.";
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
    _notice = "That is this " + deviceWord() + "'s own Computer ID. Enter the other computer's ID.";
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
      if (std::holds_alternative<ControllerRequesting>(_state)) goIdle(error.message());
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
    if (error.failure() == BackendFailure::accountRequired && accountRequiredAction) accountRequiredAction(*parsed);
  }
}

QCoro::Task<void> ControllerSessionModel::openShareLink(std::string code) {
  if (!std::holds_alternative<ControllerIdle>(_state)) co_return;
  auto self = shared_from_this();
  if (_c.hostBusy && _c.hostBusy()) {
    _notice = "This " + deviceWord() + " is already in a session.";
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
    if (std::holds_alternative<ControllerRequesting>(_state)) goIdle(inviteClaimNotice(error.failure()));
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
  // A request made through a share link has no dialled ID.
  const std::string label =
      waiting->computerId.empty() ? "The other computer" : "Computer " + formatComputerId(waiting->computerId);
  switch (row.status) {
    case RequestStatus::pending: break;
    case RequestStatus::accepted: spawn(startAfterAccept(row, waiting->computerId)); break;
    case RequestStatus::rejected:
      goIdle(row.declinedBusy ? label + " is busy right now." : label + " didn't allow this.");
      break;
    case RequestStatus::cancelled: goIdle(std::nullopt); break;
    case RequestStatus::expired: goIdle(noAnswerNotice(dialled(waiting->computerId))); break;
  }
}

QCoro::Task<void> ControllerSessionModel::giveUp(ConnectionRequest request, std::string computerId) {
  auto self = shared_from_this();
  goIdle(noAnswerNotice(dialled(computerId)));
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
    begin(*session, dialled(computerId));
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
  _joined = true;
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
      begin(*session, std::nullopt);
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

void ControllerSessionModel::begin(const Session& session, std::optional<std::string> computerId) {
  const bool joined = _joined;
  setState(ControllerConnecting{session, computerId});
  _joined = joined;
  std::weak_ptr<ControllerSessionModel> weak = weak_from_this();

  SessionWatch::Options options;
  options.connectTime = connectTime;
  options.other = "device";
  options.asHost = false;
  options.hostName = [weak]() -> std::optional<std::string> {
    auto self = weak.lock();
    return self ? self->hostLabel() : std::nullopt;
  };
  _watch = SessionWatch::create(
      *_c.sessions, *_c.clock, session,
      [weak, computerId](const Session& row) {
        auto self = weak.lock();
        if (!self) return;
        auto previous = self->currentSession();
        if (previous && previous->mode == SessionMode::control && row.mode == SessionMode::view) {
          self->_viewOnlyNote = self->hostLabel().value_or("The other computer") + " switched you to view only.";
        }
        if (row.status == SessionStatus::active) {
          self->setState(ControllerActive{row, computerId});
        } else {
          self->setState(ControllerConnecting{row, computerId});
        }
      },
      [weak](std::optional<std::string> notice) {
        if (auto self = weak.lock()) {
          self->_watch.reset();
          self->goIdle(std::move(notice));
        }
      },
      options);
  _watch->start();
  if (!_watch) return;  // the row had already ended

  PeerFlowInputs inputs;
  inputs.channel = _c.openSignaling(session.id);
  inputs.clipboard = _c.clipboard;
  inputs.clipTest = [weak] {
    auto self = weak.lock();
    return self && !self->viewOnly();
  };
  inputs.iceResolver = _c.iceResolver;
  inputs.mode = session.mode;
  inputs.onEnd = [weak](const std::string& reason) {
    auto self = weak.lock();
    if (!self || !self->_watch) return;
    spawn(self->_watch->end(reason, self->endNotice(reason, true)));
  };
  // Without file-transfer support, or with an engine already running, the channel is closed.
  inputs.onFilesChannel = [weak](const std::shared_ptr<FilesChannel>& channel) {
    if (auto self = weak.lock()) {
      spawn(self->adoptFilesChannel(channel));
    } else {
      channel->close();
    }
  };
  inputs.onPeerBye = [weak](const std::string& reason) {
    auto self = weak.lock();
    if (!self) return;
    auto notice = self->endNotice(reason, false);
    if (self->_watch) std::exchange(self->_watch, nullptr)->dispose();
    self->goIdle(std::move(notice));
  };
  inputs.onStats = [weak](const PeerStats& sample) {
    if (auto self = weak.lock()) self->takeStats(sample);
  };
  inputs.bridge = _c.bridge;
  inputs.sessionId = session.id;
  inputs.sessions = _c.sessions;
  inputs.clock = _c.clock;
  ControllerFlowCallbacks callbacks;
  callbacks.onPeerInfo = [weak](std::optional<std::string> platform, std::optional<std::string> name) {
    auto self = weak.lock();
    if (!self || (self->_peerPlatform == platform && self->_peerName == name)) return;
    self->_peerPlatform = std::move(platform);
    self->_peerName = std::move(name);
    self->notifyListeners();
  };
  callbacks.onPing = [weak](std::int64_t ms) {
    if (auto self = weak.lock()) {
      self->_roundTripMs = ms;
      self->notifyListeners();
    }
  };
  callbacks.onRemoteVideo = [weak](const RemoteVideo& video) {
    if (auto self = weak.lock()) {
      if (video.width < video.height || video.rotation != 0) self->_portraitVideo = true;
      self->_remoteVideo = video;
      self->notifyListeners();
    }
  };
  _flow = ControllerPeerFlow::create(std::move(inputs), std::move(callbacks));
  _flow->start();
}

void ControllerSessionModel::disconnect(std::string reason) {
  if (std::holds_alternative<ControllerJoining>(_state)) {
    goIdle(std::nullopt);
    return;
  }
  if (_flow) _flow->sendBye(reason);
  if (_watch) spawn(_watch->end(reason, std::nullopt));
}

void ControllerSessionModel::takeStats(const PeerStats& sample) {
  const std::optional<double> kbps = _lastStats ? sample.kbpsSince(*_lastStats) : std::nullopt;
  _lastStats = sample;
  std::optional<std::string> text = sample.describe(kbps);
  std::optional<std::string> warning;
  if (_stallDetector.add(sample) != MediaStall::none) {
    warning = "Video stopped — the network is dropping it. Turn on Force relay and reconnect.";
  }
  if (text == _statsText && warning == _stallWarning) return;
  _statsText = std::move(text);
  _stallWarning = std::move(warning);
  notifyListeners();
}

void ControllerSessionModel::sendInput(const InputMessage& message) {
  if (!std::holds_alternative<ControllerActive>(_state) || !_flow || viewOnly()) return;
  _flow->sendInput(message);
}

}  // namespace quelma
