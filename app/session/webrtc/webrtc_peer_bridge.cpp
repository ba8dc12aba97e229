#include "app/session/webrtc/webrtc_peer_bridge.h"

#include <algorithm>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/common/text.h"
#include "app/protocol/channel_message.h"
#include "app/session/webrtc/controller_peer_part.h"
#include "app/session/webrtc/data_channel_ping.h"
#include "app/session/webrtc/data_channels.h"
#include "app/session/webrtc/files_channel.h"
#include "app/session/webrtc/host_peer_part.h"
#include "app/session/webrtc/link_liveness.h"

namespace quelma {

void quietly(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    appLog("teardown step failed: " + describe(std::current_exception()));
  }
}

// Everything that belongs to one peer connection: made by createPeer, dropped by closePeer (or by
// a failed createPeer) in one step.
struct PeerRun {
  PeerRun(std::uint64_t generation, Clock& clock, const WebrtcPeerBridgeOptions& options)
      : generation(generation), liveness(clock, options.livenessPoll, options.silenceLimit) {}

  std::uint64_t generation;
  std::shared_ptr<PeerRolePart> part;
  std::shared_ptr<WebrtcPeerConnection> connection;
  bool stored = false;  // createPeer finished: the flows may negotiate
  std::shared_ptr<WebrtcDataChannel> inputChannel;
  std::optional<bool> inputOpen;  // last reported; not yet known at first
  std::shared_ptr<WebrtcFilesChannel> filesChannel;
  bool filesOpening = false;
  bool remoteDescriptionSet = false;
  PendingRemoteCandidates pending;
  std::unique_ptr<DataChannelPing> ping;
  LinkLiveness liveness;
  std::optional<PeerConnectionState> bindingState;
  std::optional<PeerConnectionState> reportedState;
  ScopedTimer statsTimer;
  bool statsStarted = false;
  bool safetyCodeSent = false;
  ScopedTimer safetyCodeRetry;
  // What the far side's description announced, to hold the handshake's certificate against.
  std::vector<CertificateFingerprint> announcedRemote;
};

namespace {

// The "input" channel carries nothing larger than a clipboard message.
bool oversizeInput(std::size_t bytes) { return bytes > channelMessageLimitBytes; }

}  // namespace

std::shared_ptr<WebrtcPeerBridge> WebrtcPeerBridge::create(QuelmaPlatform platform, std::shared_ptr<WebrtcApi> api,
                                                           Clock& clock, WebrtcPeerBridgeOptions options) {
  return std::shared_ptr<WebrtcPeerBridge>(new WebrtcPeerBridge(platform, std::move(api), clock, std::move(options)));
}

WebrtcPeerBridge::WebrtcPeerBridge(QuelmaPlatform platform, std::shared_ptr<WebrtcApi> api, Clock& clock,
                                   WebrtcPeerBridgeOptions options)
    : _platform(platform), _api(std::move(api)), _clock(clock), _options(std::move(options)) {
  if (!_options.capture) _options.capture = std::make_shared<CaptureSource>(_platform, _api);
  if (!_options.afterFrame) {
    _options.afterFrame = [&clock = _clock](std::function<void()> callback) {
      clock.after(Duration::zero(), std::move(callback));
    };
  }
}

WebrtcPeerBridge::~WebrtcPeerBridge() {
  // The bridge normally lives as long as the application; a test that drops it with a peer still
  // open must not leave callbacks pointing at it.
  if (!_run) return;
  if (_run->inputChannel) quietly([&] { _run->inputChannel->setCallbacks({}); });
  if (_run->connection) {
    quietly([&] { _run->connection->setCallbacks({}); });
    quietly([&] { _run->connection->dispose(); });
  }
}

Subscription WebrtcPeerBridge::listenEvents(std::function<void(const BridgeEvent&)> listener) {
  return _events.listen(std::move(listener));
}

Subscription WebrtcPeerBridge::listenFilesChannels(std::function<void(const std::shared_ptr<FilesChannel>&)> listener) {
  return _filesChannels.listen(std::move(listener));
}

bool WebrtcPeerBridge::hasPeer() const { return _run && _run->stored; }
std::optional<PeerRole> WebrtcPeerBridge::role() const {
  return _run ? std::optional<PeerRole>(_run->part->role()) : std::nullopt;
}
SessionMode WebrtcPeerBridge::mode() const { return _run ? _run->part->mode() : SessionMode::view; }
std::uint64_t WebrtcPeerBridge::viewModeDrops() const { return _run ? _run->part->viewModeDrops() : 0; }
std::size_t WebrtcPeerBridge::pendingCandidates() const { return _run ? _run->pending.size() : 0; }

PeerRun* WebrtcPeerBridge::current(Generation generation) const {
  return _run && _run->generation == generation ? _run.get() : nullptr;
}

bool WebrtcPeerBridge::isCurrent(const PeerRolePart* part) const { return _run && _run->part.get() == part; }

std::shared_ptr<WebrtcPeerConnection> WebrtcPeerBridge::requirePeer() const {
  if (!hasPeer()) throw WebrtcError("invalid_state", "no peer connection exists");
  return _run->connection;
}

std::shared_ptr<PeerRolePart> WebrtcPeerBridge::makePart(PeerRole role, SessionMode mode) {
  if (role == PeerRole::host) {
    HostPeerPart::Options options{_options.capture, _options.hostInput, _options.files, mode, _options.shareSound};
    options.clock = &_clock;
    return std::make_shared<HostPeerPart>(*this, std::move(options));
  }
  return std::make_shared<ControllerPeerPart>(*this,
                                              ControllerPeerPart::Options{_api, _options.files, _options.afterFrame});
}

void WebrtcPeerBridge::makePing(PeerRun& run) {
  const Generation generation = run.generation;
  std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
  DataChannelPing::Options ping;
  ping.role = run.part->role();
  ping.filesSupport = _options.files;
  ping.send = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->sendInput(text);
  };
  ping.onRoundTrip = [weak, generation](std::int64_t milliseconds) {
    if (auto self = weak.lock(); self && self->current(generation)) self->publish(DataChannelPingEvent{milliseconds});
  };
  // Only a controller hears a pong; with files support on both sides it then opens "files".
  if (_options.files) {
    ping.onPeerHasFiles = [weak, generation] {
      if (auto self = weak.lock(); self && self->current(generation)) spawn(self->openFilesChannel(generation));
    };
  }
  run.ping = std::make_unique<DataChannelPing>(_clock, std::move(ping));
}

QCoro::Task<void> WebrtcPeerBridge::createPeer(std::vector<IceServer> iceServers, SessionMode mode, bool relayOnly,
                                               PeerRole role, std::string sessionId) {
  auto self = shared_from_this();
  if (_run || _creating) throw WebrtcError("invalid_state", "a peer connection already exists");
  _creating = true;
  const Generation generation = ++_generation;
  std::shared_ptr<WebrtcPeerConnection> connection;
  std::exception_ptr failure;
  try {
    const auto configuration = peerConfiguration(iceServers, relayOnly);
    appLog("createPeer session=" + sessionId + " role=" + std::string(peerRoleName(role)) +
           " relayOnly=" + (relayOnly ? "true" : "false"));
    connection = co_await _api->createPeerConnection(configuration);
    _run = std::make_unique<PeerRun>(generation, _clock, _options);
    _run->connection = connection;
    _run->part = makePart(role, mode);
    makePing(*_run);
    connection->setCallbacks(peerCallbacks(generation));
    auto part = _run->part;
    auto input = co_await part->prepare(connection);
    if (input && current(generation)) {
      _run->inputChannel = input;
      attachInputChannel(input, generation);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (connection) {
      quietly([&] { connection->setCallbacks({}); });
      quietly([&] { connection->dispose(); });
    }
    if (current(generation)) _run.reset();
    _creating = false;
    std::rethrow_exception(failure);
  }
  _creating = false;
  if (!current(generation)) co_return;
  _run->stored = true;
  auto part = _run->part;
  co_await part->started(connection);
}

WebrtcPeerConnection::Callbacks WebrtcPeerBridge::peerCallbacks(Generation generation) {
  std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
  WebrtcPeerConnection::Callbacks callbacks;
  callbacks.onIceCandidate = [weak, generation](const IceCandidate& candidate) {
    auto self = weak.lock();
    if (!self || !self->current(generation) || candidate.candidate.empty()) return;
    self->publish(IceCandidateEvent{candidate});
  };
  callbacks.onConnectionState = [weak, generation](PeerConnectionState state) {
    if (auto self = weak.lock()) self->handleBindingState(generation, state);
  };
  callbacks.onDataChannel = [weak, generation](std::shared_ptr<WebrtcDataChannel> channel) {
    auto self = weak.lock();
    if (!self || !self->current(generation)) {
      quietly([&] { channel->close(); });
      return;
    }
    auto part = self->_run->part;
    part->incomingChannel(std::move(channel));
  };
  callbacks.onTrack = [weak, generation](std::shared_ptr<MediaTrack> track) {
    auto self = weak.lock();
    if (!self) return;
    if (!self->current(generation)) {
      if (track) quietly([&] { MediaStream({track}).dispose(); });
      return;
    }
    auto part = self->_run->part;
    part->track(std::move(track));
  };
  callbacks.onMonitors = [weak, generation](const MonitorsMessage& monitors) {
    auto self = weak.lock();
    if (!self || !self->current(generation)) return;
    auto part = self->_run->part;
    part->monitorsChanged(monitors);
  };
  return callbacks;
}

// --- the "input" channel ---------------------------------------------------------------------

void WebrtcPeerBridge::useInputChannel(std::shared_ptr<WebrtcDataChannel> channel) {
  if (!_run) return;
  if (_run->inputChannel && _run->inputChannel != channel) quietly([&] { _run->inputChannel->setCallbacks({}); });
  _run->inputChannel = channel;
  attachInputChannel(channel, _run->generation);
}

void WebrtcPeerBridge::attachInputChannel(const std::shared_ptr<WebrtcDataChannel>& channel, Generation generation) {
  std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
  std::weak_ptr<WebrtcDataChannel> weakChannel = channel;
  const auto isInput = [weak, weakChannel, generation]() -> std::shared_ptr<WebrtcPeerBridge> {
    auto self = weak.lock();
    auto* run = self ? self->current(generation) : nullptr;
    return run && run->inputChannel == weakChannel.lock() ? self : nullptr;
  };
  WebrtcDataChannel::Callbacks callbacks;
  callbacks.onState = [isInput, generation](DataChannelState state) {
    if (auto self = isInput()) self->handleInputState(generation, state);
  };
  callbacks.onMessage = [isInput, generation](const DataChannelMessage& message) {
    if (auto self = isInput()) self->handleInputMessage(generation, message);
  };
  channel->setCallbacks(std::move(callbacks));
  if (auto state = channel->state()) handleInputState(generation, *state);
}

void WebrtcPeerBridge::handleInputState(Generation generation, DataChannelState state) {
  auto* run = current(generation);
  if (!run) return;
  bool open;
  if (state == DataChannelState::open) {
    open = true;
  } else if (state == DataChannelState::closed) {
    open = false;
  } else {
    return;
  }
  if (run->inputOpen == open) return;
  run->inputOpen = open;
  auto part = run->part;
  part->inputChannelChanged(open);
  publish(DataChannelStateEvent{open});
  if (open && (run = current(generation)) != nullptr) run->ping->channelOpened();
}

void WebrtcPeerBridge::handleInputMessage(Generation generation, const DataChannelMessage& message) {
  if (!current(generation)) return;
  const std::size_t size = message.isBinary ? message.binary.size() : message.text.size();
  if (oversizeInput(size)) {
    appLog("dropped an input channel message of " + std::to_string(size) + " bytes (the largest is " +
           std::to_string(channelMessageLimitBytes) + ")");
    return;
  }
  if (message.isBinary) {
    const std::string_view bytes(reinterpret_cast<const char*>(message.binary.data()), message.binary.size());
    if (!isValidUtf8(bytes)) {
      appLog("undecodable channel message: " + std::to_string(size) + " bytes of invalid UTF-8");
      return;
    }
    handleInputText(std::string(bytes));
    return;
  }
  handleInputText(message.text);
}

void WebrtcPeerBridge::handleInputText(const std::string& text) {
  if (!_run) return;
  if (_run->ping->handleMessage(text)) return;
  if (!_run) return;
  auto part = _run->part;
  part->inputText(text);
}

std::optional<std::size_t> WebrtcPeerBridge::inputMessageLimit() const {
  if (!_run || !_run->inputChannel) return std::nullopt;
  return _run->inputChannel->maxMessageSize();
}

void WebrtcPeerBridge::sendInput(const std::string& text) {
  if (!_run || !_run->inputChannel || _run->inputOpen != true) return;
  try {
    _run->inputChannel->sendText(text);
  } catch (...) {
    // A failed send is dropped, as when the channel is not open: the sender cannot do better.
  }
}

void WebrtcPeerBridge::sendClipboard(const std::string& text) {
  if (_run) _run->part->sendClipboard(text);
}

void WebrtcPeerBridge::setInputMode(SessionMode mode) {
  if (_run && mode == SessionMode::view) _run->part->lowerToView();
}

// --- the "files" channel -----------------------------------------------------------------------

bool WebrtcPeerBridge::adoptFilesChannel(std::shared_ptr<WebrtcDataChannel> channel) {
  if (!_run || _run->filesChannel) return false;
  const Generation generation = _run->generation;
  std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
  auto adapter = WebrtcFilesChannel::create(std::move(channel), [weak, generation](const std::string& text) {
    auto self = weak.lock();
    auto* run = self ? self->current(generation) : nullptr;
    if (!run) return false;
    auto part = run->part;
    return part->takesFilesText(text);
  });
  std::weak_ptr<WebrtcPeerConnection> weakConnection = _run->connection;
  adapter->setLinkShare([weakConnection]() -> std::optional<LinkShare> {
    auto connection = weakConnection.lock();
    return connection ? connection->linkShare() : std::nullopt;
  });
  _run->filesChannel = adapter;
  std::weak_ptr<WebrtcFilesChannel> weakAdapter = adapter;
  adapter->setOnOpened([weak, weakAdapter] {
    auto self = weak.lock();
    auto adapter = weakAdapter.lock();
    if (!self || !adapter || !self->_run || self->_run->filesChannel != adapter) return;
    self->_filesChannels.publish(adapter);
  });
  adapter->checkState();
  return true;
}

QCoro::Task<void> WebrtcPeerBridge::openFilesChannel(Generation generation) {
  auto self = shared_from_this();
  auto* run = current(generation);
  if (!run || !run->stored || run->filesChannel || run->filesOpening) co_return;
  run->filesOpening = true;
  auto connection = run->connection;
  std::shared_ptr<WebrtcDataChannel> channel;
  try {
    channel = co_await connection->createDataChannel("files", reliableChannel());
  } catch (...) {
    appLog("could not create the files channel: " + describe(std::current_exception()));
  }
  run = current(generation);
  if (!run) {
    if (channel) quietly([&] { channel->close(); });
    co_return;
  }
  run->filesOpening = false;
  if (!channel) co_return;
  if (!adoptFilesChannel(channel)) quietly([&] { channel->close(); });
}

// --- connection state, liveness and statistics ------------------------------------------------

void WebrtcPeerBridge::handleBindingState(Generation generation, PeerConnectionState state) {
  auto* run = current(generation);
  if (!run) return;
  run->bindingState = state;
  if (state == PeerConnectionState::connected) {
    if (!run->liveness.running()) {
      std::weak_ptr<WebrtcPeerConnection> weakConnection = run->connection;
      std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
      run->liveness.start(
          [weakConnection]() -> std::uint64_t {
            auto connection = weakConnection.lock();
            return connection ? connection->receivedPackets() : 0;
          },
          [weak, generation](bool alive) {
            auto self = weak.lock();
            if (!self || !self->current(generation)) return;
            appLog(alive ? "traffic from the peer resumed"
                         : "no traffic from the peer: reporting the link as disconnected");
            self->applyConnectionState(generation);
          });
    }
  } else {
    run->liveness.stop();
  }
  applyConnectionState(generation);
}

void WebrtcPeerBridge::applyConnectionState(Generation generation) {
  auto* run = current(generation);
  if (!run || !run->bindingState) return;
  PeerConnectionState state = *run->bindingState;
  if (state == PeerConnectionState::connected && run->liveness.running() && !run->liveness.alive()) {
    state = PeerConnectionState::disconnected;
  }
  if (run->reportedState == state) return;
  run->reportedState = state;
  auto part = run->part;
  part->connectionChanged(state);
  publish(ConnectionStateEvent{state});
  if (state == PeerConnectionState::connected && current(generation)) startStatistics(generation);
  if (state == PeerConnectionState::connected && current(generation)) publishSafetyCode(generation, 20);
}

void WebrtcPeerBridge::publishSafetyCode(Generation generation, int triesLeft) {
  auto* run = current(generation);
  if (!run || run->safetyCodeSent || !run->connection) return;
  if (const auto fingerprints = run->connection->dtlsFingerprints()) {
    run->safetyCodeSent = true;
    run->safetyCodeRetry = {};
    // The far side must present the certificate its description announced: the engine may not
    // check (GStreamer's does not), and a connection to any other certificate is not to it.
    const auto& announced = run->announcedRemote;
    if (std::find(announced.begin(), announced.end(), fingerprints->remote) == announced.end()) {
      appLog("the far side's DTLS certificate is not the one its description announced: the connection fails");
      run->liveness.stop();
      run->bindingState = PeerConnectionState::failed;
      applyConnectionState(generation);
      return;
    }
    publish(SafetyCodeEvent{safetyCode(fingerprints->local, fingerprints->remote), *fingerprints});
    return;
  }
  // The far side's certificate can land a moment after the connection reports connected.
  if (triesLeft <= 1) {
    appLog("the connection's DTLS certificates could not be read: no safety code for it");
    return;
  }
  std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
  run->safetyCodeRetry = ScopedTimer::after(_clock, std::chrono::milliseconds(250), [weak, generation, triesLeft] {
    if (auto self = weak.lock()) self->publishSafetyCode(generation, triesLeft - 1);
  });
}

void WebrtcPeerBridge::startStatistics(Generation generation) {
  auto* run = current(generation);
  if (!run || run->statsStarted) return;
  run->statsStarted = true;
  std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
  run->statsTimer = ScopedTimer::every(_clock, _options.statsPeriod, [weak, generation] {
    if (auto self = weak.lock(); self && self->current(generation)) spawn(self->sampleStatistics(generation));
  });
}

QCoro::Task<void> WebrtcPeerBridge::sampleStatistics(Generation generation) {
  auto self = shared_from_this();
  auto* run = current(generation);
  if (!run || !run->connection) co_return;
  auto connection = run->connection;
  std::vector<StatsReport> reports;
  try {
    reports = co_await connection->getStats();
  } catch (...) {
    appLog("stats failed: " + describe(std::current_exception()));
    co_return;
  }
  run = current(generation);
  if (!run) co_return;
  auto part = run->part;
  const auto translated = translateStats(reports, part->role());
  if (!translated) co_return;
  publish(StatsEvent{translated->stats});
  if (current(generation)) part->statsSampled(*translated);
}

// --- negotiation -------------------------------------------------------------------------------

QCoro::Task<SessionDescription> WebrtcPeerBridge::createOffer() {
  auto self = shared_from_this();
  auto connection = requirePeer();
  auto offer = co_await connection->createOffer();
  co_await connection->setLocalDescription(offer);
  co_return offer;
}

QCoro::Task<SessionDescription> WebrtcPeerBridge::createAnswer() {
  auto self = shared_from_this();
  auto connection = requirePeer();
  auto answer = co_await connection->createAnswer();
  co_await connection->setLocalDescription(answer);
  co_return answer;
}

QCoro::Task<void> WebrtcPeerBridge::setRemoteDescription(SessionDescription description) {
  auto self = shared_from_this();
  auto connection = requirePeer();
  const Generation generation = _run->generation;
  auto announced = announcedFingerprints(description.sdp);
  co_await connection->setRemoteDescription(std::move(description));
  auto* run = current(generation);
  if (!run) co_return;
  run->remoteDescriptionSet = true;
  run->announcedRemote = std::move(announced);
  for (auto& candidate : run->pending.takeAll()) {
    std::string refusal;
    try {
      co_await connection->addIceCandidate(std::move(candidate));
    } catch (...) {
      refusal = describe(std::current_exception());
    }
    if (!refusal.empty()) appLog("held candidate refused: " + refusal);
    if (!current(generation)) co_return;
  }
}

QCoro::Task<void> WebrtcPeerBridge::addIceCandidate(IceCandidate candidate) {
  auto self = shared_from_this();
  auto connection = requirePeer();
  if (!_run->remoteDescriptionSet) {
    _run->pending.add(std::move(candidate));
    co_return;
  }
  co_await connection->addIceCandidate(std::move(candidate));
}

// --- teardown ----------------------------------------------------------------------------------

QCoro::Task<void> WebrtcPeerBridge::closePeer() {
  auto self = shared_from_this();
  if (!hasPeer()) co_return;
  _run->part->closing();
  std::unique_ptr<PeerRun> run = std::move(_run);
  ++_generation;

  if (run->filesChannel) quietly([&] { run->filesChannel->close(); });
  if (auto input = run->inputChannel) {
    quietly([&] { input->setCallbacks({}); });
    quietly([&] { input->close(); });
  }
  run->part->releaseBeforeClose();
  auto connection = run->connection;
  quietly([&] { connection->setCallbacks({}); });
  std::string closeError;
  try {
    co_await connection->close();
  } catch (...) {
    closeError = describe(std::current_exception());
  }
  if (!closeError.empty()) appLog("teardown step failed: " + closeError);
  quietly([&] { connection->dispose(); });
  run->part->releaseAfterClose();
}

}  // namespace quelma
