#pragma once
// A scriptable stand-in for the WebRTC binding: operations complete at once (or when a test opens
// a gate), and the test plays the far side by calling the emit… and receive… helpers.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/completer.h"
#include "app/session/webrtc/webrtc_api.h"

namespace quelma::testing {

class FakeDataChannel final : public WebrtcDataChannel {
public:
  explicit FakeDataChannel(std::string label, std::optional<DataChannelState> state = std::nullopt)
      : _label(std::move(label)), _state(state) {}

  std::string label() const override { return _label; }
  std::optional<DataChannelState> state() const override { return _state; }
  void setCallbacks(Callbacks callbacks) override {
    callbacks_ = std::move(callbacks);
    ++setCallbacksCount;
  }
  void sendText(std::string_view text) override {
    if (failSends) throw WebrtcError("webrtc_error", "send refused");
    if (text.size() > messageLimit) throw WebrtcError("webrtc_error", "message too large");
    sentTexts.emplace_back(text);
  }
  void sendBinary(std::span<const std::uint8_t> bytes) override {
    if (failSends) throw WebrtcError("webrtc_error", "send refused");
    sentBinaries.emplace_back(bytes.begin(), bytes.end());
  }
  std::size_t maxMessageSize() const override { return messageLimit; }
  std::uint64_t bufferedAmount() const override { return buffered; }
  void setBufferedAmountLowThreshold(std::uint64_t bytes) override { lowThreshold = bytes; }
  void close() override {
    ++closeCount;
    if (failClose) throw WebrtcError("webrtc_error", "close refused");
  }

  // The far side's doings.
  void setState(DataChannelState state) {
    _state = state;
    if (callbacks_.onState) callbacks_.onState(state);
  }
  void receive(const std::string& text) {
    DataChannelMessage message;
    message.text = text;
    if (callbacks_.onMessage) callbacks_.onMessage(message);
  }
  void receiveBinary(std::vector<std::uint8_t> bytes) {
    DataChannelMessage message;
    message.isBinary = true;
    message.binary = std::move(bytes);
    if (callbacks_.onMessage) callbacks_.onMessage(message);
  }
  void drain() {
    if (callbacks_.onBufferedAmountLow) callbacks_.onBufferedAmountLow();
  }
  bool attached() const { return static_cast<bool>(callbacks_.onMessage); }

  std::vector<std::string> sentTexts;
  std::vector<std::vector<std::uint8_t>> sentBinaries;
  std::uint64_t buffered = 0;
  std::uint64_t lowThreshold = 0;
  int closeCount = 0;
  int setCallbacksCount = 0;
  std::size_t messageLimit = defaultMaxMessageSize;  // as negotiated with the far side
  bool failSends = false;
  bool failClose = false;
  Callbacks callbacks_;

private:
  std::string _label;
  std::optional<DataChannelState> _state;
};

class FakeTrack final : public MediaTrack {
public:
  explicit FakeTrack(std::string kind = "video") : _kind(std::move(kind)) {}
  std::string kind() const override { return _kind; }
  std::string id() const override { return "track-" + _kind; }
  void stop() override { stopped = true; }
  bool stopped = false;

private:
  std::string _kind;
};

class FakeRenderer final : public RemoteRenderer {
public:
  explicit FakeRenderer(std::int64_t id) : _id(id) {}
  void initialize() override { initialized = true; }
  void setSource(std::shared_ptr<MediaStream> stream) override {
    if (failSetSource && stream) throw WebrtcError("webrtc_error", "cannot show");
    _source = std::move(stream);
  }
  std::shared_ptr<MediaStream> source() const override { return _source; }
  RendererValue value() const override { return _value; }
  std::optional<std::int64_t> frameSourceId() const override {
    return initialized ? std::optional<std::int64_t>(_id) : std::nullopt;
  }
  int addListener(std::function<void()> listener) override {
    _listeners.emplace_back(++_nextListener, std::move(listener));
    return _nextListener;
  }
  void removeListener(int listenerId) override {
    std::erase_if(_listeners, [&](const auto& entry) { return entry.first == listenerId; });
  }
  void dispose() override { disposed = true; }

  void setValue(double width, double height, int rotation) {
    _value = {width, height, rotation};
    const auto listeners = _listeners;
    for (const auto& [id, listener] : listeners) listener();
  }
  std::size_t listenerCount() const { return _listeners.size(); }

  bool initialized = false;
  bool disposed = false;
  bool failSetSource = false;

private:
  std::int64_t _id;
  std::shared_ptr<MediaStream> _source;
  RendererValue _value;
  int _nextListener = 0;
  std::vector<std::pair<int, std::function<void()>>> _listeners;
};

class FakePeerConnection final : public WebrtcPeerConnection {
public:
  explicit FakePeerConnection(nlohmann::json configuration) : configuration(std::move(configuration)) {}

  void setCallbacks(Callbacks callbacks) override { callbacks_ = std::move(callbacks); }
  QCoro::Task<SessionDescription> createOffer() override {
    operations.push_back("createOffer");
    co_return SessionDescription{"offer", "v=0 offer"};
  }
  QCoro::Task<SessionDescription> createAnswer() override {
    operations.push_back("createAnswer");
    co_return SessionDescription{"answer", "v=0 answer"};
  }
  QCoro::Task<void> setLocalDescription(SessionDescription description) override {
    operations.push_back("setLocal:" + description.type);
    co_return;
  }
  QCoro::Task<void> setRemoteDescription(SessionDescription description) override {
    operations.push_back("setRemote:" + description.type);
    if (remoteGate) co_await *remoteGate;
    co_return;
  }
  QCoro::Task<void> addIceCandidate(IceCandidate candidate) override {
    if (refuseCandidate && refuseCandidate(candidate)) throw WebrtcError("webrtc_error", "refused");
    addedCandidates.push_back(std::move(candidate));
    co_return;
  }
  QCoro::Task<std::shared_ptr<WebrtcDataChannel>> createDataChannel(std::string label, DataChannelInit init) override {
    operations.push_back("createDataChannel:" + label);
    channelInits.push_back(init);
    if (channelGate) {
      auto gate = *channelGate;
      co_await gate;
    }
    if (failCreateDataChannel) throw WebrtcError("webrtc_error", "no sctp");
    auto channel = std::make_shared<FakeDataChannel>(label, DataChannelState::connecting);
    createdChannels.push_back(channel);
    co_return channel;
  }
  QCoro::Task<void> addTransceiver(std::shared_ptr<MediaTrack> track, TransceiverInit init) override {
    operations.push_back("addTransceiver");
    if (failAddTransceiver) throw WebrtcError("webrtc_error", "no encoder");
    if (failAddSound && track && track->kind() == "audio") throw WebrtcError("webrtc_error", "no sound encoder");
    transceivers.emplace_back(std::move(track), std::move(init));
    co_return;
  }
  QCoro::Task<void> setVideoDegradationPreference(DegradationPreference preference) override {
    if (failDegradation) throw WebrtcError("webrtc_error", "no sender");
    degradation = preference;
    co_return;
  }
  QCoro::Task<std::vector<StatsReport>> getStats() override {
    ++statsRequests;
    if (!statsQueue.empty()) {
      auto reports = std::move(statsQueue.front());
      statsQueue.pop_front();
      co_return reports;
    }
    co_return statsReports;
  }
  std::uint64_t receivedPackets() const override { return packets; }
  std::optional<DtlsFingerprints> dtlsFingerprints() const override { return fingerprints; }
  void chooseMonitor(const MonitorChoice& choice) override { monitorPicks.push_back(choice); }
  QCoro::Task<void> close() override {
    operations.push_back("close");
    closed = true;
    co_return;
  }
  void dispose() override {
    operations.push_back("dispose");
    disposed = true;
  }

  // The far side's doings.
  void emitState(PeerConnectionState state) {
    if (callbacks_.onConnectionState) callbacks_.onConnectionState(state);
  }
  void emitCandidate(IceCandidate candidate) {
    if (callbacks_.onIceCandidate) callbacks_.onIceCandidate(candidate);
  }
  void emitDataChannel(std::shared_ptr<WebrtcDataChannel> channel) {
    if (callbacks_.onDataChannel) callbacks_.onDataChannel(std::move(channel));
  }
  void emitTrack(std::shared_ptr<MediaTrack> track) {
    if (callbacks_.onTrack) callbacks_.onTrack(std::move(track));
  }
  void emitMonitors(const MonitorsMessage& monitors) {
    if (callbacks_.onMonitors) callbacks_.onMonitors(monitors);
  }
  std::shared_ptr<FakeDataChannel> channel(const std::string& label) const {
    for (const auto& channel : createdChannels) {
      if (channel->label() == label) return channel;
    }
    return nullptr;
  }

  nlohmann::json configuration;
  std::vector<MonitorChoice> monitorPicks;
  Callbacks callbacks_;
  std::vector<std::string> operations;
  std::vector<IceCandidate> addedCandidates;
  std::function<bool(const IceCandidate&)> refuseCandidate;
  std::vector<DataChannelInit> channelInits;
  std::vector<std::shared_ptr<FakeDataChannel>> createdChannels;
  std::vector<std::pair<std::shared_ptr<MediaTrack>, TransceiverInit>> transceivers;
  bool failAddSound = false;
  std::optional<DegradationPreference> degradation;
  std::vector<StatsReport> statsReports;
  std::deque<std::vector<StatsReport>> statsQueue;
  int statsRequests = 0;
  std::uint64_t packets = 0;
  // What the handshake used; none until the test says the handshake is done.
  std::optional<DtlsFingerprints> fingerprints;
  std::optional<Completer<>> channelGate;
  std::optional<Completer<>> remoteGate;
  bool failCreateDataChannel = false;
  bool failAddTransceiver = false;
  bool failDegradation = false;
  bool closed = false;
  bool disposed = false;
};

class FakeWebrtcApi final : public WebrtcApi {
public:
  QCoro::Task<std::shared_ptr<WebrtcPeerConnection>> createPeerConnection(nlohmann::json configuration) override {
    auto connection = std::make_shared<FakePeerConnection>(std::move(configuration));
    if (nextConnectionSetup) nextConnectionSetup(*connection);
    connections.push_back(connection);
    co_return connection;
  }
  QCoro::Task<std::shared_ptr<MediaStream>> getDisplayMedia(nlohmann::json constraints) override {
    displayConstraints.push_back(constraints);
    if (displayFailure) throw WebrtcError("webrtc_error", *displayFailure);
    auto stream = std::make_shared<MediaStream>();
    if (displayHasVideo) {
      auto track = std::make_shared<FakeTrack>("video");
      captureTracks.push_back(track);
      stream->addTrack(track);
    }
    captureStreams.push_back(stream);
    co_return stream;
  }
  QCoro::Task<std::vector<ScreenSource>> screenSources() override {
    if (screenSourcesFail) throw WebrtcError("webrtc_error", "no screens");
    co_return screens;
  }
  std::shared_ptr<RemoteRenderer> createRenderer() override {
    auto renderer = std::make_shared<FakeRenderer>(static_cast<std::int64_t>(renderers.size() + 1));
    renderers.push_back(renderer);
    return renderer;
  }

  QCoro::Task<std::shared_ptr<MediaTrack>> getOutputSound() override {
    ++soundRequests;
    if (soundFailure) throw WebrtcError("webrtc_error", *soundFailure);
    if (!soundAvailable) co_return std::shared_ptr<MediaTrack>();
    auto track = std::make_shared<FakeTrack>("audio");
    soundTracks.push_back(track);
    co_return track;
  }

  std::shared_ptr<FakePeerConnection> last() const { return connections.empty() ? nullptr : connections.back(); }

  std::vector<std::shared_ptr<FakePeerConnection>> connections;
  std::function<void(FakePeerConnection&)> nextConnectionSetup;
  std::vector<nlohmann::json> displayConstraints;
  std::optional<std::string> displayFailure;
  bool displayHasVideo = true;
  std::vector<std::shared_ptr<FakeTrack>> captureTracks;
  std::vector<std::shared_ptr<MediaStream>> captureStreams;
  std::vector<ScreenSource> screens;
  bool screenSourcesFail = false;
  std::vector<std::shared_ptr<FakeRenderer>> renderers;
  // The computer's sound: there (a sound server answers), absent, or failing.
  bool soundAvailable = true;
  std::optional<std::string> soundFailure;
  int soundRequests = 0;
  std::vector<std::shared_ptr<FakeTrack>> soundTracks;
};

}  // namespace quelma::testing
