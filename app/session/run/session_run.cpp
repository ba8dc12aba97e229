#include "app/session/run/session_run.h"

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

std::shared_ptr<SessionRun> SessionRun::create(SessionRunParts parts, SessionRunRole role, const Session& session) {
  return std::shared_ptr<SessionRun>(new SessionRun(std::move(parts), std::move(role), session));
}

SessionRun::SessionRun(SessionRunParts parts, SessionRunRole role, const Session& session)
    : _parts(std::move(parts)), _role(std::move(role)), _session(session), _mode(session.mode),
      _peerName(_role.peerName) {
  _role.watch.asHost = _role.role == PeerRole::host;
}

SessionRun::~SessionRun() { drop(); }

void SessionRun::log(const std::string& line) const {
  appLog(std::string(_role.role == PeerRole::host ? "[host] " : "[controller] ") + line);
}

void SessionRun::start() {
  auto self = shared_from_this();
  std::weak_ptr<SessionRun> weak = self;
  _watch = SessionWatch::create(
      *_parts.sessions, *_parts.clock, _session,
      [weak](const Session& row) {
        if (auto run = weak.lock()) run->rowArrived(row);
      },
      [weak](std::optional<std::string> notice) {
        if (auto run = weak.lock()) run->watchEnded(std::move(notice));
      },
      _role.watch);
  _watch->start();
  // A row that had already ended finished the watch: no peer connection for it.
  if (_dropped || _finished) return;

  if (_role.role == PeerRole::host) {
    _flow = HostPeerFlow::create(flowInputs(), _parts.platform);
  } else {
    ControllerFlowCallbacks callbacks;
    callbacks.onPeerInfo = [weak](std::optional<std::string> platform, std::optional<std::string> name) {
      auto run = weak.lock();
      if (!run || (run->_peerPlatform == platform && run->_peerName == name)) return;
      run->_peerPlatform = std::move(platform);
      run->_peerName = std::move(name);
      run->changed(SessionRunChange::peer);
    };
    callbacks.onPing = [weak](std::int64_t ms) {
      if (auto run = weak.lock()) {
        run->_roundTripMs = ms;
        run->changed(SessionRunChange::peer);
      }
    };
    callbacks.onRemoteVideo = [weak](const RemoteVideo& video) {
      if (auto run = weak.lock()) {
        if (video.width < video.height || video.rotation != 0) run->_portraitVideo = true;
        run->_remoteVideo = video;
        run->changed(SessionRunChange::peer);
      }
    };
    _flow = ControllerPeerFlow::create(flowInputs(), std::move(callbacks));
  }
  _flow->start();
}

PeerFlowInputs SessionRun::flowInputs() {
  std::weak_ptr<SessionRun> weak = weak_from_this();
  PeerFlowInputs inputs;
  inputs.channel = _parts.openSignaling(_session.id);
  inputs.clipboard = _parts.clipboard;
  inputs.clipboardAllowed = [weak] {
    auto run = weak.lock();
    return run && !run->_dropped && run->_role.clipboardAllowed && run->_role.clipboardAllowed();
  };
  inputs.iceResolver = _parts.iceResolver;
  inputs.mode = _session.mode;
  inputs.onEnd = [weak](const std::string& reason) {
    if (auto run = weak.lock()) run->flowEnded(reason);
  };
  // Without file-transfer support, or with an engine already running, the channel is closed.
  inputs.onFilesChannel = [weak](const std::shared_ptr<FilesChannel>& channel) {
    if (auto run = weak.lock()) {
      spawn(run->adoptFilesChannel(channel));
    } else {
      channel->close();
    }
  };
  inputs.onPeerBye = [weak](const std::string& reason) {
    if (auto run = weak.lock()) run->peerBye(reason);
  };
  inputs.onStats = [weak](const PeerStats& sample) {
    if (auto run = weak.lock()) run->takeStats(sample);
  };
  if (_role.clipboardNotSent) {
    inputs.onClipboardNotSent = [weak](std::size_t messageBytes, std::size_t limitBytes) {
      auto self = weak.lock();
      if (self && !self->_dropped && self->_role.clipboardNotSent)
        self->_role.clipboardNotSent(messageBytes, limitBytes);
    };
  }
  inputs.bridge = _parts.bridge;
  inputs.sessionId = _session.id;
  inputs.sessions = _parts.sessions;
  inputs.clock = _parts.clock;
  return inputs;
}

void SessionRun::drop() {
  if (_dropped) return;
  _dropped = true;
  if (_flow) spawn(_flow->dispose());
  if (_files) _files->dispose();
  if (_watch) _watch->dispose();
}

// ---- the session row and the end --------------------------------------------------------------

void SessionRun::rowArrived(const Session& row) {
  if (_dropped) return;
  // A session's mode only ever drops.
  if (row.mode == SessionMode::view) _mode = SessionMode::view;
  if (_files) _files->inboxChanged();
  if (_role.rowChanged) _role.rowChanged(row);
}

void SessionRun::watchEnded(std::optional<std::string> notice) {
  finish(SessionRunEnd{std::move(notice), _reason, _watch ? _watch->rowReason() : std::nullopt});
}

void SessionRun::flowEnded(const std::string& reason) {
  if (_dropped || !_watch) return;
  if (!_reason) _reason = reason;
  spawn(_watch->end(reason, _watch->notice(reason, true)));
}

void SessionRun::peerBye(const std::string& reason) {
  if (_dropped || _finished || !_watch) return;
  // The other side ends the backend session; this side only stops watching it.
  auto notice = _watch->notice(reason, false);
  _watch->dispose();
  if (!_reason) _reason = reason;
  finish(SessionRunEnd{std::move(notice), _reason, std::nullopt});
}

QCoro::Task<void> SessionRun::leave(std::string reason) {
  if (_dropped || _finished) co_return;
  auto self = shared_from_this();
  if (!_reason) _reason = reason;
  if (_flow) _flow->sendBye(reason);
  if (auto watch = _watch) co_await watch->end(std::move(reason), std::nullopt);
}

void SessionRun::finish(SessionRunEnd end) {
  if (_dropped || _finished) return;
  _finished = true;
  auto self = shared_from_this();
  if (_role.ended) _role.ended(end);
}

// ---- while it runs -----------------------------------------------------------------------------

void SessionRun::lowerToView() {
  if (_dropped || _mode == SessionMode::view) return;
  _mode = SessionMode::view;
  if (auto host = std::dynamic_pointer_cast<HostPeerFlow>(_flow)) host->clipboardModeChanged();
  if (_files) _files->inboxChanged();
}

void SessionRun::sendInput(const InputMessage& message) {
  if (_dropped) return;
  if (auto controller = std::dynamic_pointer_cast<ControllerPeerFlow>(_flow)) controller->sendInput(message);
}

void SessionRun::changed(SessionRunChange what) {
  if (!_dropped && _role.changed) _role.changed(what);
}

void SessionRun::takeStats(const PeerStats& sample) {
  if (_dropped) return;
  const std::optional<double> kbps = _lastStats ? sample.kbpsSince(*_lastStats) : std::nullopt;
  _lastStats = sample;
  std::string text = sample.describe(kbps);
  log("stats: " + text);
  const MediaStall stall = _stallDetector.add(sample);
  std::optional<std::string> warning;
  if (stall == MediaStall::none) {
    _stallLogged = false;
  } else {
    warning = stallWarningText;
    if (!_stallLogged) {
      _stallLogged = true;
      auto count = [](const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "-"; };
      log("MEDIA STALL: no video bytes for " + std::to_string(MediaStallDetector::threshold) +
          " samples (pli=" + count(sample.pliCount) + ", nack=" + count(sample.nackCount) + ", evidence " +
          std::string(mediaStallName(stall)) + ")");
    }
  }
  if (text == _statsText && warning == _stallWarning) return;
  _statsText = std::move(text);
  _stallWarning = std::move(warning);
  changed(SessionRunChange::stats);
}

QCoro::Task<void> SessionRun::adoptFilesChannel(std::shared_ptr<FilesChannel> channel) {
  auto self = shared_from_this();
  if (!_parts.files || _dropped || _files || _filesAdopting) {
    channel->close();
    co_return;
  }
  _filesAdopting = true;
  const std::string name = co_await readFilesLocalName(*_parts.files, _parts.platform);
  _filesAdopting = false;
  if (_dropped || _files) {
    channel->close();
    co_return;
  }
  FileTransfers::Options options = _role.files;
  if (!options.source) options.source = _parts.files->source;
  _files = FileTransfers::create(std::move(channel), name, _parts.files->saver, *_parts.clock, std::move(options));
  _files->start();
  changed(SessionRunChange::files);
}

}  // namespace quelma
