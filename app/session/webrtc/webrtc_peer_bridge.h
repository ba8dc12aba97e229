#pragma once
// The application's single owner of the WebRTC peer connection (see PeerBridge). Lives on the Qt
// main thread; the binding delivers its callbacks there. After every wait it re-checks that the
// peer it started with is still the current one and drops stale results.
//
// The bridge is the shared core of both roles: the peer connection, its channels (it multiplexes
// them and knows no feature: formats come from app/protocol), the ping, liveness, statistics and
// the event stream. What one role alone does lives in its part (HostPeerPart, ControllerPeerPart).
// Everything that belongs to one peer is one PeerRun, made per createPeer and dropped in one step.

#include <chrono>
#include <memory>
#include <optional>

#include "app/base/clock.h"
#include "app/base/event_stream.h"
#include "app/common/platform.h"
#include "app/session/webrtc/capture_source.h"
#include "app/session/webrtc/host_input_sink.h"
#include "app/session/webrtc/peer_bridge.h"
#include "app/session/webrtc/peer_role_part.h"
#include "app/session/webrtc/webrtc_api.h"

namespace quelma {

struct WebrtcPeerBridgeOptions {
  // The screen to share; a default one for the platform when absent.
  std::shared_ptr<CaptureSource> capture;
  bool files = false;
  std::shared_ptr<HostInputSink> hostInput;
  // Whether the host's sound goes with the picture (asked as each session starts); none: never.
  std::function<bool()> shareSound;
  // Runs a callback after the next frame is drawn, so a renderer is disposed only once the view no
  // longer draws it. The default runs it on the next turn of the event loop.
  std::function<void(std::function<void()>)> afterFrame;
  Duration statsPeriod = std::chrono::seconds(5);
  Duration livenessPoll = std::chrono::milliseconds(500);
  Duration silenceLimit = std::chrono::seconds(3);
};

struct PeerRun;

class WebrtcPeerBridge final : public PeerBridge,
                               public PeerCore,
                               public std::enable_shared_from_this<WebrtcPeerBridge> {
public:
  static std::shared_ptr<WebrtcPeerBridge> create(QuelmaPlatform platform, std::shared_ptr<WebrtcApi> api, Clock& clock,
                                                  WebrtcPeerBridgeOptions options = {});
  ~WebrtcPeerBridge() override;

  Subscription listenEvents(std::function<void(const BridgeEvent&)> listener) override;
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

  bool hasPeer() const;
  std::optional<PeerRole> role() const;
  SessionMode mode() const;
  std::uint64_t viewModeDrops() const;
  std::size_t pendingCandidates() const;

private:
  WebrtcPeerBridge(QuelmaPlatform platform, std::shared_ptr<WebrtcApi> api, Clock& clock,
                   WebrtcPeerBridgeOptions options);

  // PeerCore, for the role parts.
  bool isCurrent(const PeerRolePart* part) const override;
  void publish(BridgeEvent event) override { _events.publish(event); }
  std::optional<std::size_t> inputMessageLimit() const override;
  void useInputChannel(std::shared_ptr<WebrtcDataChannel> channel) override;
  bool adoptFilesChannel(std::shared_ptr<WebrtcDataChannel> channel) override;
  void handleInputText(const std::string& text) override;

  using Generation = std::uint64_t;
  // The run of `generation` while it is the current one, else nothing.
  PeerRun* current(Generation generation) const;
  std::shared_ptr<PeerRolePart> makePart(PeerRole role, SessionMode mode);
  void makePing(PeerRun& run);
  WebrtcPeerConnection::Callbacks peerCallbacks(Generation generation);
  void attachInputChannel(const std::shared_ptr<WebrtcDataChannel>& channel, Generation generation);
  void handleInputState(Generation generation, DataChannelState state);
  void handleInputMessage(Generation generation, const DataChannelMessage& message);
  QCoro::Task<void> openFilesChannel(Generation generation);
  void handleBindingState(Generation generation, PeerConnectionState state);
  void applyConnectionState(Generation generation);
  void startStatistics(Generation generation);
  void publishSafetyCode(Generation generation, int triesLeft);
  QCoro::Task<void> sampleStatistics(Generation generation);
  std::shared_ptr<WebrtcPeerConnection> requirePeer() const;

  QuelmaPlatform _platform;
  std::shared_ptr<WebrtcApi> _api;
  Clock& _clock;
  WebrtcPeerBridgeOptions _options;
  EventStream<BridgeEvent> _events;
  EventStream<std::shared_ptr<FilesChannel>> _filesChannels;

  Generation _generation = 0;
  bool _creating = false;
  std::unique_ptr<PeerRun> _run;
};

}  // namespace quelma
