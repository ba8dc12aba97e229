#pragma once
// Two live bridges in one process, a host and a controller, negotiating with each other directly
// (no signaling server): what the live tests and the benchmarks connect over loopback.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/qt_clock.h"
#include "app/base/tasks.h"
#include "app/base/testing/run_task.h"
#include "app/session/webrtc/gst/live_webrtc_api.h"
#include "app/session/webrtc/webrtc_peer_bridge.h"

namespace quelma::testing {

class RecordingSink final : public HostInputSink {
public:
  void inject(const std::string& message) override {
    injected.push_back(message);
    if (onInject) onInject(message);
  }
  void setConnected(bool connected) override { calls.push_back(connected ? "connected" : "not connected"); }
  void setMode(SessionMode mode) override { calls.push_back("mode " + std::string(sessionModeName(mode))); }
  void releaseHeldInput(std::string_view reason) override { calls.push_back("release " + std::string(reason)); }
  void setInputTarget(const std::optional<InputTarget>& target) override {
    inputTarget = target;
    if (onInputTarget) onInputTarget(target);
  }
  void setInputArea(const InputArea& area) override { areas.push_back(area); }

  std::vector<InputArea> areas;

  std::vector<std::string> injected;
  std::vector<std::string> calls;
  std::function<void(const std::string&)> onInject;
  std::optional<InputTarget> inputTarget;
  std::function<void(const std::optional<InputTarget>&)> onInputTarget;
};

struct LoopbackSide {
  std::shared_ptr<gst::LiveWebrtcApi> api;
  std::shared_ptr<WebrtcPeerBridge> bridge;
  std::shared_ptr<RecordingSink> sink;
  std::vector<BridgeEvent> events;
  std::vector<std::shared_ptr<FilesChannel>> filesChannels;
  std::vector<IceCandidate> localCandidates;
  std::function<void(const BridgeEvent&)> onEvent;
  Subscription eventSubscription;
  Subscription filesSubscription;

  template <typename Event>
  std::vector<Event> eventsOf() const {
    std::vector<Event> found;
    for (const auto& event : events) {
      if (auto* typed = std::get_if<Event>(&event)) found.push_back(*typed);
    }
    return found;
  }
  std::optional<PeerConnectionState> lastState() const {
    const auto states = eventsOf<ConnectionStateEvent>();
    if (states.empty()) return std::nullopt;
    return states.back().state;
  }
  bool inputOpen() const {
    const auto states = eventsOf<DataChannelStateEvent>();
    return !states.empty() && states.back().open;
  }
};

struct LoopbackOptions {
  gst::LiveWebrtcOptions host;
  gst::LiveWebrtcOptions controller;
  bool hostFiles = true;
  bool controllerFiles = true;
  std::vector<IceServer> iceServers;
  bool relayOnly = false;
  SessionMode mode = SessionMode::control;
  Duration statsPeriod = std::chrono::seconds(5);
  // Hands the controller's candidates to the host before its answer.
  bool candidatesBeforeAnswer = false;
  // What the signalling does to the descriptions on their way (a tampering backend, say).
  std::function<SessionDescription(SessionDescription)> rewriteOffer;
  std::function<SessionDescription(SessionDescription)> rewriteAnswer;
  // The host shares its sound (from `host.sound`).
  bool hostSound = false;
};

// Loopback only: host candidates on 127.0.0.1, a small synthetic screen.
inline LoopbackOptions loopbackOptions(int width = 320, int height = 240) {
  LoopbackOptions options;
  for (auto* side : {&options.host, &options.controller}) {
    side->capture = gst::LiveWebrtcOptions::Capture::synthetic;
    side->syntheticWidth = width;
    side->syntheticHeight = height;
    side->peer.localAddresses = {"127.0.0.1"};
  }
  return options;
}

class LoopbackPair {
public:
  LoopbackPair(Clock& clock, LoopbackOptions options) : _options(std::move(options)) {
    host = makeSide(clock, _options.host, _options.hostFiles, true);
    controller = makeSide(clock, _options.controller, _options.controllerFiles, false);
  }
  ~LoopbackPair() {
    try {
      close();
    } catch (...) {
    }
  }

  // Negotiates a peer pair; returns once both descriptions are applied (not yet connected).
  QCoro::Task<void> negotiate(std::string sessionId = "loopback") {
    _answered = false;
    _heldForHost.clear();
    _heldForController.clear();
    co_await host.bridge->createPeer(_options.iceServers, _options.mode, _options.relayOnly, PeerRole::host, sessionId);
    SessionDescription offer = co_await host.bridge->createOffer();
    if (_options.rewriteOffer) offer = _options.rewriteOffer(std::move(offer));
    co_await controller.bridge->createPeer(_options.iceServers, _options.mode, _options.relayOnly, PeerRole::controller,
                                           sessionId);
    _controllerReady = true;
    for (auto& candidate : std::exchange(_heldForController, {}))
      co_await controller.bridge->addIceCandidate(candidate);
    co_await controller.bridge->setRemoteDescription(offer);
    SessionDescription answer = co_await controller.bridge->createAnswer();
    if (_options.rewriteAnswer) answer = _options.rewriteAnswer(std::move(answer));
    if (_options.candidatesBeforeAnswer) {
      // Wait (without a nested event loop) for the controller's first candidate.
      if (_heldForHost.empty()) {
        _candidateArrived.emplace();
        co_await *_candidateArrived;
        _candidateArrived.reset();
      }
      for (auto& candidate : std::exchange(_heldForHost, {})) co_await host.bridge->addIceCandidate(candidate);
      heldAtHostBeforeAnswer = host.bridge->pendingCandidates();
    }
    _answered = true;
    co_await host.bridge->setRemoteDescription(answer);
    for (auto& candidate : std::exchange(_heldForHost, {})) co_await host.bridge->addIceCandidate(candidate);
  }

  bool waitConnected(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return testing::runEventsUntil(
        [&] {
          return host.lastState() == PeerConnectionState::connected &&
                 controller.lastState() == PeerConnectionState::connected && host.inputOpen() && controller.inputOpen();
        },
        limit);
  }

  void close() {
    if (host.bridge) testing::runTask(host.bridge->closePeer());
    if (controller.bridge) testing::runTask(controller.bridge->closePeer());
    _controllerReady = false;
    _answered = false;
  }

  LoopbackSide host;
  LoopbackSide controller;
  std::size_t heldAtHostBeforeAnswer = 0;

private:
  LoopbackSide makeSide(Clock& clock, gst::LiveWebrtcOptions apiOptions, bool files, bool isHost) {
    LoopbackSide side;
    side.api = std::make_shared<gst::LiveWebrtcApi>(std::move(apiOptions));
    side.sink = std::make_shared<RecordingSink>();
    WebrtcPeerBridgeOptions options;
    options.files = files;
    if (isHost) options.hostInput = side.sink;
    if (isHost && _options.hostSound) options.shareSound = [] { return true; };
    options.statsPeriod = _options.statsPeriod;
    side.bridge = WebrtcPeerBridge::create(currentPlatform(), side.api, clock, std::move(options));
    LoopbackSide* self = isHost ? &host : &controller;
    side.eventSubscription = side.bridge->listenEvents([this, self, isHost](const BridgeEvent& event) {
      self->events.push_back(event);
      if (auto* candidate = std::get_if<IceCandidateEvent>(&event)) {
        self->localCandidates.push_back(candidate->candidate);
        relay(candidate->candidate, !isHost);
      }
      if (self->onEvent) self->onEvent(event);
    });
    side.filesSubscription = side.bridge->listenFilesChannels(
        [self](const std::shared_ptr<FilesChannel>& channel) { self->filesChannels.push_back(channel); });
    return side;
  }

  void relay(const IceCandidate& candidate, bool toHost) {
    if (toHost) {
      if (!_answered) {
        _heldForHost.push_back(candidate);
        if (_candidateArrived) _candidateArrived->complete();
        return;
      }
      spawn(host.bridge->addIceCandidate(candidate), [](std::exception_ptr) {});
    } else {
      if (!_controllerReady) {
        _heldForController.push_back(candidate);
        return;
      }
      spawn(controller.bridge->addIceCandidate(candidate), [](std::exception_ptr) {});
    }
  }

  LoopbackOptions _options;
  bool _controllerReady = false;
  bool _answered = false;
  std::vector<IceCandidate> _heldForHost;
  std::vector<IceCandidate> _heldForController;
  std::optional<Completer<>> _candidateArrived;
};

}  // namespace quelma::testing
