#include "app/session/flow/controller_peer_flow.h"

#include "app/base/tasks.h"
#include "app/protocol/clip_message.h"

namespace quelma {

std::shared_ptr<ControllerPeerFlow> ControllerPeerFlow::create(PeerFlowInputs inputs,
                                                               ControllerFlowCallbacks callbacks) {
  return std::shared_ptr<ControllerPeerFlow>(new ControllerPeerFlow(std::move(inputs), std::move(callbacks)));
}

void ControllerPeerFlow::startRole() {
  send(ReadySignal{});
  scheduleReady();
}

// The `sent`th "ready" after the first, as time since the first.
Duration ControllerPeerFlow::readyAt(int sent) {
  if (sent <= 0) return Duration::zero();
  if (sent == 1) return readyFirstRepeat;
  const int fast = static_cast<int>(readyFastUntil / readyFastInterval);
  if (sent - 1 <= fast) return readyFastInterval * (sent - 1);
  return readyFastUntil + readyInterval * (sent - 1 - fast);
}

void ControllerPeerFlow::scheduleReady() {
  const Duration next = readyAt(_readySent + 1);
  if (next >= readyInterval * readyTicks) return;
  std::weak_ptr<PeerFlow> weak = weak_from_this();
  _readyTimer = ScopedTimer::after(*_in.clock, next - readyAt(_readySent), [weak] {
    auto base = weak.lock();
    if (!base) return;
    auto* self = static_cast<ControllerPeerFlow*>(base.get());
    self->_readyTimer.release();
    ++self->_readySent;
    self->send(ReadySignal{});
    self->scheduleReady();
  });
}

void ControllerPeerFlow::handleRoleSignal(const SignalMessage& message) {
  const auto* offer = std::get_if<OfferSignal>(&message);
  if (!offer) return;  // "ready" and "answer" are not for this side
  if (!_peerInfoReported) {
    _peerInfoReported = true;
    if (_callbacks.onPeerInfo) _callbacks.onPeerInfo(offer->platform, offer->name);
  }
  if (_answered) {
    if (_answer) send(*_answer);
    return;
  }
  _answered = true;
  if (offer->platform) log("the host says it runs on " + *offer->platform);
  spawn(answer(*offer));
}

QCoro::Task<void> ControllerPeerFlow::answer(OfferSignal offer) {
  auto self = shared_from_this();
  try {
    auto config = co_await iceForPeer();
    if (_disposed || !config) co_return;
    co_await _in.bridge->createPeer(config->servers(), _in.mode, config->relayOnly(), PeerRole::controller,
                                    _in.sessionId);
    peerCreatedNow();
    if (_disposed) co_return;
    // Named first: g++ 12 destroys a braced temporary inside a co_await expression twice.
    SessionDescription description{"offer", offer.sdp};
    co_await _in.bridge->setRemoteDescription(std::move(description));
    if (_disposed) co_return;
    const SessionDescription answer = co_await _in.bridge->createAnswer();
    if (_disposed) co_return;
    _answer = AnswerSignal{answer.sdp};
    send(*_answer);
  } catch (...) {
    if (!_disposed) setupFailed(describe(std::current_exception()));
  }
}

void ControllerPeerFlow::handleConnectionState(PeerConnectionState state) {
  if (state == PeerConnectionState::connected) _readyTimer.cancel();
}

void ControllerPeerFlow::handleDataChannelState(bool open) { _inputOpen = open; }

void ControllerPeerFlow::handleRemoteVideo(const RemoteVideo& video) {
  if (_callbacks.onRemoteVideo) _callbacks.onRemoteVideo(video);
}

void ControllerPeerFlow::handlePing(std::int64_t roundTripMs) {
  if (_callbacks.onPing) _callbacks.onPing(roundTripMs);
}

void ControllerPeerFlow::handleClipboard(const std::string& text) {
  if (!_in.clipboard || _disposed) return;
  if (!_in.clipboardAllowed || !_in.clipboardAllowed() || !clipFits(text)) return;
  spawn(writeClipboard(text));
}

QCoro::Task<void> ControllerPeerFlow::writeClipboard(std::string text) {
  auto self = shared_from_this();
  try {
    co_await _in.clipboard->write(std::move(text));
  } catch (...) {
    log("write failed: " + describe(std::current_exception()));
  }
}

void ControllerPeerFlow::sendInput(const InputMessage& message) {
  if (_disposed || !peerCreated() || !_inputOpen) {
    ++_dropped;
    return;
  }
  ++_sent;
  try {
    _in.bridge->sendInput(message);
  } catch (...) {
    log("input send failed: " + describe(std::current_exception()));
  }
}

void ControllerPeerFlow::beforeDispose() {
  if (_sent > 0 || _dropped > 0) {
    log("sent " + std::to_string(_sent) + " input, dropped " + std::to_string(_dropped));
  }
  _inputOpen = false;
}

}  // namespace quelma
