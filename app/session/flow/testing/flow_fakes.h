#pragma once
// Doubles for flow and model tests: a peer bridge that records calls and can hold createPeer back,
// and a signaling channel that records what was sent and lets the test deliver messages.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/signaling/signaling_channel.h"
#include "app/base/completer.h"
#include "app/base/event_stream.h"
#include "app/session/webrtc/peer_bridge.h"

namespace quelma::testing {

class FakePeerBridge : public PeerBridge {
public:
  struct Created {
    std::vector<IceServer> servers;
    SessionMode mode;
    bool relayOnly;
    PeerRole role;
    std::string sessionId;
  };
  std::vector<Created> created;
  std::vector<SessionDescription> remoteDescriptions;
  std::vector<IceCandidate> candidates;
  std::vector<std::string> inputs;
  std::vector<std::string> clipboards;
  std::vector<SessionMode> inputModes;
  int closes = 0;
  int offers = 0;
  int answers = 0;
  bool peerExists = false;
  bool failCreatePeer = false;
  std::optional<Completer<void>> holdCreatePeer;  // set to make createPeer wait for the test

  void publish(const BridgeEvent& event) { _events.publish(event); }
  void openFilesChannel(const std::shared_ptr<FilesChannel>& channel) { _files.publish(channel); }
  std::size_t eventListeners() const { return _events.listenerCount(); }

  Subscription listenEvents(std::function<void(const BridgeEvent&)> listener) override {
    return _events.listen(std::move(listener));
  }
  Subscription listenFilesChannels(std::function<void(const std::shared_ptr<FilesChannel>&)> listener) override {
    return _files.listen(std::move(listener));
  }
  QCoro::Task<void> createPeer(std::vector<IceServer> servers, SessionMode mode, bool relayOnly, PeerRole role,
                               std::string sessionId) override {
    created.push_back({servers, mode, relayOnly, role, sessionId});
    if (holdCreatePeer) {
      auto held = *holdCreatePeer;
      co_await held;
    }
    if (failCreatePeer) throw WebrtcError("webrtc_error", "no peer today");
    peerExists = true;
  }
  QCoro::Task<SessionDescription> createOffer() override {
    ++offers;
    co_return SessionDescription{"offer", "v=0 offer " + std::to_string(offers)};
  }
  QCoro::Task<SessionDescription> createAnswer() override {
    ++answers;
    co_return SessionDescription{"answer", "v=0 answer " + std::to_string(answers)};
  }
  QCoro::Task<void> setRemoteDescription(SessionDescription description) override {
    remoteDescriptions.push_back(description);
    co_return;
  }
  QCoro::Task<void> addIceCandidate(IceCandidate candidate) override {
    candidates.push_back(candidate);
    co_return;
  }
  void sendInput(const std::string& text) override { inputs.push_back(text); }
  void sendClipboard(const std::string& text) override { clipboards.push_back(text); }
  void setInputMode(SessionMode mode) override { inputModes.push_back(mode); }
  QCoro::Task<void> closePeer() override {
    ++closes;
    peerExists = false;
    co_return;
  }

private:
  EventStream<BridgeEvent> _events;
  EventStream<std::shared_ptr<FilesChannel>> _files;
};

class FakeSignalingChannel : public SignalingChannel {
public:
  std::vector<SignalMessage> sent;
  int closes = 0;
  bool failSends = false;

  void deliver(const SignalMessage& message) {
    auto listeners = _listeners;
    for (auto& listener : listeners) listener.second.first(message);
  }
  void lose() {
    auto listeners = _listeners;
    for (auto& listener : listeners) {
      if (listener.second.second)
        listener.second.second(std::make_exception_ptr(SignalingStateError("channel closed by the service")));
    }
  }
  std::size_t count(std::string_view type) const {
    std::size_t n = 0;
    for (const auto& message : sent) n += signalType(message) == type ? 1 : 0;
    return n;
  }
  std::size_t listeners() const { return _listeners.size(); }

  const std::string& topic() const override { return _topic; }
  Subscription listen(std::function<void(const SignalMessage&)> onMessage,
                      std::function<void(std::exception_ptr)> onError, std::function<void()>) override {
    const int id = ++_nextId;
    _listeners.emplace(id, std::make_pair(std::move(onMessage), std::move(onError)));
    return Subscription([this, id] { _listeners.erase(id); });
  }
  QCoro::Task<void> send(SignalMessage message) override {
    if (failSends) throw SignalingSendException("timedOut");
    sent.push_back(std::move(message));
    co_return;
  }
  QCoro::Task<void> close() override {
    ++closes;
    co_return;
  }

private:
  std::string _topic = "session:s1";
  int _nextId = 0;
  std::map<int, std::pair<std::function<void(const SignalMessage&)>, std::function<void(std::exception_ptr)>>>
      _listeners;
};

}  // namespace quelma::testing
