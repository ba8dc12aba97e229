#pragma once
// The application's single owner of the WebRTC peer connection (see PeerBridge). Lives on the Qt
// main thread; the binding delivers its callbacks there. After every wait it re-checks that the
// peer it started with is still the current one and drops stale results.

#include <chrono>
#include <memory>
#include <optional>

#include "app/common/platform.h"
#include "app/base/clock.h"
#include "app/base/event_stream.h"
#include "app/session/webrtc/capture_source.h"
#include "app/session/webrtc/data_channel_ping.h"
#include "app/session/webrtc/host_input_sink.h"
#include "app/session/webrtc/link_liveness.h"
#include "app/session/webrtc/peer_bridge.h"
#include "app/session/webrtc/remote_video.h"
#include "app/session/webrtc/webrtc_api.h"

namespace quelma {

struct WebrtcPeerBridgeOptions {
  // The screen to share; a default one for the platform when absent.
  std::shared_ptr<CaptureSource> capture;
  bool files = false;
  std::shared_ptr<HostInputSink> hostInput;
  // Runs a callback after the next frame is drawn, so a renderer is disposed only once the view no
  // longer draws it. The default runs it on the next turn of the event loop.
  std::function<void(std::function<void()>)> afterFrame;
  Duration statsPeriod = std::chrono::seconds(5);
  Duration livenessPoll = std::chrono::milliseconds(500);
  Duration silenceLimit = std::chrono::seconds(3);
};

class WebrtcPeerBridge final : public PeerBridge, public std::enable_shared_from_this<WebrtcPeerBridge> {
public:
  static constexpr int noFrameLimit = 3;

  static std::shared_ptr<WebrtcPeerBridge> create(QuelmaPlatform platform, std::shared_ptr<WebrtcApi> api, Clock& clock,
                                                  WebrtcPeerBridgeOptions options = {});
  ~WebrtcPeerBridge() override;

  Subscription listenEvents(std::function<void(const NativeEvent&)> listener) override;
  Subscription listenFilesChannels(std::function<void(const std::shared_ptr<FilesChannel>&)> listener) override;

  QCoro::Task<void> createPeer(std::vector<IceServer> iceServers, SessionMode mode, bool relayOnly, PeerRole role,
                               std::string sessionId) override;
  QCoro::Task<SessionDescription> createOffer() override;
  QCoro::Task<SessionDescription> createAnswer() override;
  QCoro::Task<void> setRemoteDescription(SessionDescription description) override;
  QCoro::Task<void> addIceCandidate(IceCandidate candidate) override;
  using PeerBridge::sendInput;
  void sendInput(const std::string& text) override;
  void sendClipboard(const std::string& text) override;
  void setInputMode(SessionMode mode) override;
  QCoro::Task<void> closePeer() override;

  bool hasPeer() const { return _connection != nullptr; }
  std::optional<PeerRole> role() const { return _role; }
  SessionMode mode() const { return _mode; }
  std::uint64_t viewModeDrops() const { return _viewModeDrops; }
  std::size_t pendingCandidates() const { return _pending.size(); }

private:
  WebrtcPeerBridge(QuelmaPlatform platform, std::shared_ptr<WebrtcApi> api, Clock& clock,
                   WebrtcPeerBridgeOptions options);

  using Generation = std::uint64_t;
  bool isCurrent(Generation generation) const { return generation == _generation && _role.has_value(); }
  void publish(NativeEvent event) { _events.publish(event); }

  void resetPeerState(PeerRole role);
  WebrtcPeerConnection::Callbacks peerCallbacks(Generation generation);
  void attachInputChannel(const std::shared_ptr<WebrtcDataChannel>& channel, Generation generation);
  void handleInputState(Generation generation, DataChannelState state);
  void handleInputMessage(Generation generation, const DataChannelMessage& message);
  void handleChannelText(const std::string& text);
  bool legacyFilesCheck(const std::string& text);
  void handleIncomingChannel(Generation generation, std::shared_ptr<WebrtcDataChannel> channel);
  void adoptFilesChannel(std::shared_ptr<WebrtcDataChannel> channel, Generation generation);
  QCoro::Task<void> openFilesChannel(Generation generation);
  void handleBindingState(Generation generation, PeerConnectionState state);
  void applyConnectionState(Generation generation);
  void startStatistics(Generation generation);
  QCoro::Task<void> sampleStatistics(Generation generation);
  void judgeCapture(std::optional<std::int64_t> framesSent);
  void reportCaptureError(const std::string& message);
  QCoro::Task<void> startCapture(Generation generation);
  void startRemoteVideo(Generation generation);
  void handleRendererChange(Generation generation);
  void handleTrack(Generation generation, std::shared_ptr<MediaTrack> track);
  std::shared_ptr<WebrtcPeerConnection> requirePeer() const;

  QuelmaPlatform _platform;
  std::shared_ptr<WebrtcApi> _api;
  Clock& _clock;
  WebrtcPeerBridgeOptions _options;
  EventStream<NativeEvent> _events;
  EventStream<std::shared_ptr<FilesChannel>> _filesChannels;

  Generation _generation = 0;
  std::shared_ptr<WebrtcPeerConnection> _connection;
  bool _creating = false;
  std::optional<PeerRole> _role;
  std::shared_ptr<WebrtcDataChannel> _inputChannel;
  std::optional<bool> _inputOpen;
  std::shared_ptr<WebrtcFilesChannel> _filesChannel;
  bool _filesOpening = false;
  std::shared_ptr<MediaStream> _localStream;
  std::shared_ptr<RemoteRenderer> _renderer;
  std::optional<int> _rendererListener;
  std::shared_ptr<MediaStream> _remoteStream;
  ScopedTimer _statsTimer;
  bool _statsStarted = false;
  bool _remoteDescriptionSet = false;
  std::unique_ptr<DataChannelPing> _ping;
  PendingRemoteCandidates _pending;
  RemoteVideoTracker _videoTracker;
  int _noFrameSamples = 0;
  bool _frameSeen = false;
  bool _captureErrorReported = false;
  SessionMode _mode = SessionMode::view;
  std::uint64_t _viewModeDrops = 0;
  bool _missingSinkNoted = false;
  LinkLiveness _liveness;
  std::optional<PeerConnectionState> _bindingState;
  std::optional<PeerConnectionState> _reportedState;
};

}  // namespace quelma
