#include "app/session/flow/host_peer_flow.h"

#include "app/base/tasks.h"

namespace quelma {

std::shared_ptr<HostPeerFlow> HostPeerFlow::create(PeerFlowInputs inputs, QuelmaPlatform platform) {
  return std::shared_ptr<HostPeerFlow>(new HostPeerFlow(std::move(inputs), platform));
}

void HostPeerFlow::startRole() { spawn(makeOffer()); }

QCoro::Task<void> HostPeerFlow::makeOffer() {
  auto self = shared_from_this();
  try {
    auto config = co_await iceForPeer();
    if (_disposed || !config) co_return;
    co_await _in.bridge->createPeer(config->servers(), _in.mode, config->relayOnly(), PeerRole::host, _in.sessionId);
    peerCreatedNow();
    if (_disposed) co_return;
    const SessionDescription offer = co_await _in.bridge->createOffer();
    if (_disposed) co_return;
    _offer = OfferSignal{offer.sdp, std::string(platformLabel(_platform)), std::nullopt};
    send(*_offer);
  } catch (...) {
    if (!_disposed) setupFailed(describe(std::current_exception()));
  }
}

void HostPeerFlow::handleRoleSignal(const SignalMessage& message) {
  if (std::holds_alternative<ReadySignal>(message)) {
    if (!_offer || _answerApplied) return;
    log("re-sending the offer and " + std::to_string(_sentCandidates.size()) + " candidates");
    send(*_offer);
    for (const auto& candidate : _sentCandidates) send(candidate);
  } else if (const auto* answer = std::get_if<AnswerSignal>(&message)) {
    if (_answerApplied) return;
    _answerApplied = true;
    _sentCandidates.clear();
    spawn(applyAnswer(answer->sdp));
  }
}

QCoro::Task<void> HostPeerFlow::applyAnswer(std::string sdp) {
  auto self = shared_from_this();
  try {
    // Named first: g++ 12 destroys a braced temporary inside a co_await expression twice.
    SessionDescription description{"answer", std::move(sdp)};
    co_await _in.bridge->setRemoteDescription(std::move(description));
  } catch (...) {
    if (!_disposed) setupFailed(describe(std::current_exception()));
  }
}

void HostPeerFlow::handleOwnCandidate(const IceSignal& signal) {
  if (!_answerApplied) _sentCandidates.push_back(signal);
  send(signal);
}

void HostPeerFlow::handleDataChannelState(bool open) {
  if (!_in.clipboard) return;
  if (!open) {
    if (_watcher) _watcher->stop();
    return;
  }
  if (!_watcher) {
    std::weak_ptr<HostPeerFlow> weak = std::static_pointer_cast<HostPeerFlow>(shared_from_this());
    PeerBridge* bridge = _in.bridge;
    _watcher = ClipboardWatcher::create(
        *_in.clipboard, *_in.clock,
        [bridge](const std::string& text) {
          try {
            bridge->sendClipboard(text);
          } catch (...) {
            log("send failed: " + describe(std::current_exception()));
          }
        },
        [weak] {
          auto self = weak.lock();
          return self && !self->disposed() && self->_in.clipboardAllowed && self->_in.clipboardAllowed();
        });
  }
  _watcher->start();
}

void HostPeerFlow::handleCaptureError(const std::string& message) {
  log("screen capture failed: " + message);
  end("capture_failed");
}

void HostPeerFlow::clipboardModeChanged() {
  if (_watcher) _watcher->refresh();
}

void HostPeerFlow::stopRoleTimers() {
  if (_watcher) _watcher->stop();
}

}  // namespace quelma
