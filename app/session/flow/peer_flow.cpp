#include "app/session/flow/peer_flow.h"

#include <type_traits>

#include "app/backend/backend_failure.h"
#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

void PeerFlow::log(const std::string& line) { appLog("[peer] " + line); }

void PeerFlow::start() {
  auto self = shared_from_this();
  std::weak_ptr<PeerFlow> weak = self;
  // 1. The ICE configuration is asked for now and awaited when the peer is created.
  spawn(resolveIce());
  // 2. Signals; an error on this stream means the signaling channel is gone.
  _signals = _in.channel->listen(
      [weak](const SignalMessage& message) {
        if (auto self = weak.lock()) self->handleSignal(message);
      },
      [weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->signalingLost(error);
      });
  // 3. Bridge events.
  _events = _in.bridge->listenEvents([weak](const BridgeEvent& event) {
    if (auto self = weak.lock()) self->handleEvent(event);
  });
  // 4. File channels, only when someone takes them.
  if (_in.onFilesChannel) {
    _filesChannels = _in.bridge->listenFilesChannels([weak](const std::shared_ptr<FilesChannel>& channel) {
      auto self = weak.lock();
      if (!self || self->_disposed) {
        channel->close();
        return;
      }
      self->_in.onFilesChannel(channel);
    });
  }
  // 5. Offer or "ready".
  startRole();
}

QCoro::Task<void> PeerFlow::resolveIce() {
  auto self = shared_from_this();
  Completer<IceConfig> request;
  _iceRequest = request;
  try {
    request.complete(co_await _in.iceResolver());
  } catch (...) {
    request.fail(std::current_exception());
  }
}

QCoro::Task<std::optional<IceConfig>> PeerFlow::iceForPeer() {
  auto self = shared_from_this();
  if (!_iceRequest) spawn(resolveIce());
  auto request = *std::exchange(_iceRequest, std::nullopt);
  IceConfig config = co_await request;
  log("ice: " + config.describe());
  if (_disposed) co_return std::nullopt;
  if (config.relayOnly() && !config.hasRelay()) {
    end("relay_unavailable");
    co_return std::nullopt;
  }
  co_return config;
}

void PeerFlow::peerCreatedNow() {
  _peerCreated = true;
  if (_disposed) {
    // The flow was left while the peer was being made: close it now.
    spawn([](PeerBridge* bridge) -> QCoro::Task<void> { co_await bridge->closePeer(); }(_in.bridge));
    return;
  }
  if (!_waitingCandidates.empty()) {
    log("flushing " + std::to_string(_waitingCandidates.size()) + " buffered candidates");
    auto waiting = std::exchange(_waitingCandidates, {});
    // In arrival order: each add is handed over before the next one starts.
    spawn([](std::shared_ptr<PeerFlow> self, std::vector<IceCandidate> waiting) -> QCoro::Task<void> {
      for (auto& candidate : waiting) {
        if (self->_disposed) co_return;
        co_await self->addCandidate(std::move(candidate));
      }
    }(shared_from_this(), std::move(waiting)));
  }
}

QCoro::Task<void> PeerFlow::addCandidate(IceCandidate candidate) {
  auto self = shared_from_this();
  try {
    co_await _in.bridge->addIceCandidate(std::move(candidate));
  } catch (...) {
    log("candidate refused: " + describe(std::current_exception()));
  }
}

void PeerFlow::send(SignalMessage message) {
  if (_disposed) return;
  spawn([](std::shared_ptr<SignalingChannel> channel, SignalMessage message) -> QCoro::Task<void> {
    try {
      co_await channel->send(std::move(message));
    } catch (...) {
      log("send failed: " + describe(std::current_exception()));
    }
  }(_in.channel, std::move(message)));
}

void PeerFlow::sendBye(const std::string& reason) { send(ByeSignal{reason}); }

void PeerFlow::end(const std::string& reason) {
  if (_ended || _disposed) return;
  _ended = true;
  if (_in.onEnd) _in.onEnd(reason);
}

void PeerFlow::setupFailed(const std::string& error) {
  log("peer setup failed: " + error);
  end("connection_failed");
}

void PeerFlow::handleSignal(const SignalMessage& message) {
  if (_disposed) return;
  if (const auto* ice = std::get_if<IceSignal>(&message)) {
    handleRemoteCandidate(*ice);
  } else if (const auto* bye = std::get_if<ByeSignal>(&message)) {
    log("the other device said bye (" + bye->reason + ")");
    if (_in.onPeerBye) _in.onPeerBye(bye->reason);
  } else {
    handleRoleSignal(message);
  }
}

void PeerFlow::handleRemoteCandidate(const IceSignal& signal) {
  IceCandidate candidate{
      signal.candidate, signal.sdpMid,
      signal.sdpMLineIndex ? std::optional<int>(static_cast<int>(*signal.sdpMLineIndex)) : std::nullopt};
  if (_disposed) return;
  if (!_seenCandidates.emplace(candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex).second) return;
  if (_peerCreated) {
    spawn(addCandidate(std::move(candidate)));
  } else {
    _waitingCandidates.push_back(std::move(candidate));
  }
}

void PeerFlow::handleEvent(const BridgeEvent& event) {
  if (_disposed) return;
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, IceCandidateEvent>) {
          handleOwnCandidate(IceSignal{
              e.candidate.candidate, e.candidate.sdpMid,
              e.candidate.sdpMLineIndex ? std::optional<std::int64_t>(*e.candidate.sdpMLineIndex) : std::nullopt});
        } else if constexpr (std::is_same_v<E, ConnectionStateEvent>) {
          connectionState(e.state);
        } else if constexpr (std::is_same_v<E, DataChannelStateEvent>) {
          log(std::string("input channel ") + (e.open ? "open" : "closed"));
          handleDataChannelState(e.open);
        } else if constexpr (std::is_same_v<E, DataChannelPingEvent>) {
          log("input channel round trip " + std::to_string(e.roundTripMs) + "ms");
          handlePing(e.roundTripMs);
        } else if constexpr (std::is_same_v<E, RemoteVideoEvent>) {
          handleRemoteVideo(e.video);
        } else if constexpr (std::is_same_v<E, ClipboardEvent>) {
          handleClipboard(e.text);
        } else if constexpr (std::is_same_v<E, ClipboardNotSentEvent>) {
          log("a copy of " + std::to_string(e.messageBytes / 1024) + " KiB was not sent: the viewer takes at most " +
              std::to_string(e.limitBytes / 1024) + " KiB per message");
          if (_in.onClipboardNotSent) _in.onClipboardNotSent(e.messageBytes, e.limitBytes);
        } else if constexpr (std::is_same_v<E, CaptureErrorEvent>) {
          handleCaptureError(e.message);
        } else if constexpr (std::is_same_v<E, StatsEvent>) {
          if (_in.onStats) _in.onStats(e.stats);
        }
      },
      event);
}

void PeerFlow::handleCaptureError(const std::string& message) { log("screen capture failed: " + message); }

void PeerFlow::handleRemoteVideo(const RemoteVideo&) { log("remote video described"); }

void PeerFlow::connectionState(PeerConnectionState state) {
  handleConnectionState(state);
  log("connection " + std::string(peerConnectionStateName(state)));
  switch (state) {
    case PeerConnectionState::connected:
      _disconnectTimer.cancel();
      if (!_connectedOnce) {
        _connectedOnce = true;
        spawn([](SessionBackend* sessions, std::string sessionId) -> QCoro::Task<void> {
          try {
            co_await sessions->markActive(std::move(sessionId));
          } catch (const BackendException& error) {
            log("mark active failed: " + std::string(backendFailureName(error.failure())));
          }
        }(_in.sessions, _in.sessionId));
      }
      break;
    case PeerConnectionState::disconnected:
      if (!_disconnectTimer.active()) {
        std::weak_ptr<PeerFlow> weak = weak_from_this();
        _disconnectTimer = ScopedTimer::after(*_in.clock, disconnectGrace, [weak] {
          if (auto self = weak.lock()) {
            self->_disconnectTimer.release();
            self->end("network_lost");
          }
        });
      }
      break;
    case PeerConnectionState::failed: end("connection_failed"); break;
    default: break;
  }
}

void PeerFlow::signalingLost(std::exception_ptr error) {
  if (_disposed) return;
  log("signalling lost: " + describe(error));
  // After a first connection the session goes on without signaling.
  if (!_connectedOnce) end("connection_failed");
}

QCoro::Task<void> PeerFlow::dispose() {
  if (_disposeStarted) co_return;
  _disposeStarted = true;
  auto self = shared_from_this();
  beforeDispose();
  _disposed = true;
  _disconnectTimer.cancel();
  stopRoleTimers();
  _signals.cancel();
  _events.cancel();
  _filesChannels.cancel();
  _waitingCandidates.clear();
  if (_peerCreated) {
    try {
      co_await _in.bridge->closePeer();
    } catch (...) {
      log("close failed: " + describe(std::current_exception()));
    }
  }
  try {
    co_await _in.channel->close();
  } catch (...) {
    log("channel close failed: " + describe(std::current_exception()));
  }
}

}  // namespace quelma
