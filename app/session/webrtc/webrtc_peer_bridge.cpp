#include "app/session/webrtc/webrtc_peer_bridge.h"

#include <nlohmann/json.hpp>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/session/clip_message.h"

namespace quelma {

namespace {

DataChannelInit reliableChannel() {
  DataChannelInit init;
  init.ordered = true;
  init.protocol = "sctp";
  init.negotiated = false;
  return init;
}

bool isValidUtf8(const std::vector<std::uint8_t>& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + extra >= bytes.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// "mu", "ku" and "ra" let go of something; anything that is not a JSON object is not a release.
bool isRelease(const std::string& text) {
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return false;
  const auto type = message.find("t");
  if (type == message.end() || !type->is_string()) return false;
  return *type == "mu" || *type == "ku" || *type == "ra";
}

void quietly(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    appLog("teardown step failed: " + describe(std::current_exception()));
  }
}

}  // namespace

std::shared_ptr<WebrtcPeerBridge> WebrtcPeerBridge::create(QuelmaPlatform platform, std::shared_ptr<WebrtcApi> api,
                                                           Clock& clock, WebrtcPeerBridgeOptions options) {
  return std::shared_ptr<WebrtcPeerBridge>(new WebrtcPeerBridge(platform, std::move(api), clock, std::move(options)));
}

WebrtcPeerBridge::WebrtcPeerBridge(QuelmaPlatform platform, std::shared_ptr<WebrtcApi> api, Clock& clock,
                                   WebrtcPeerBridgeOptions options)
    : _platform(platform), _api(std::move(api)), _clock(clock), _options(std::move(options)),
      _liveness(clock, _options.livenessPoll, _options.silenceLimit) {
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
  if (_inputChannel) quietly([&] { _inputChannel->setCallbacks({}); });
  if (_connection) {
    quietly([&] { _connection->setCallbacks({}); });
    quietly([&] { _connection->dispose(); });
  }
  if (_renderer) {
    if (_rendererListener) quietly([&] { _renderer->removeListener(*_rendererListener); });
    quietly([&] { _renderer->dispose(); });
  }
}

Subscription WebrtcPeerBridge::listenEvents(std::function<void(const NativeEvent&)> listener) {
  return _events.listen(std::move(listener));
}

Subscription WebrtcPeerBridge::listenFilesChannels(std::function<void(const std::shared_ptr<FilesChannel>&)> listener) {
  return _filesChannels.listen(std::move(listener));
}

std::shared_ptr<WebrtcPeerConnection> WebrtcPeerBridge::requirePeer() const {
  if (!_connection) throw WebrtcError("invalid_state", "no peer connection exists");
  return _connection;
}

void WebrtcPeerBridge::resetPeerState(PeerRole role) {
  _role = role;
  _inputOpen.reset();
  _remoteDescriptionSet = false;
  _statsStarted = false;
  _noFrameSamples = 0;
  _frameSeen = false;
  _captureErrorReported = false;
  _videoTracker.reset();
  _pending.clear();
  _bindingState.reset();
  _reportedState.reset();
  const Generation generation = _generation;
  std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
  DataChannelPing::Options ping;
  ping.role = role;
  ping.filesSupport = _options.files;
  ping.send = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->sendInput(text);
  };
  ping.onRoundTrip = [weak, generation](std::int64_t milliseconds) {
    if (auto self = weak.lock(); self && self->isCurrent(generation)) self->publish(DataChannelPingEvent{milliseconds});
  };
  if (role == PeerRole::controller && _options.files) {
    ping.onPeerHasFiles = [weak, generation] {
      if (auto self = weak.lock(); self && self->isCurrent(generation)) spawn(self->openFilesChannel(generation));
    };
  }
  _ping = std::make_unique<DataChannelPing>(_clock, std::move(ping));
}

QCoro::Task<void> WebrtcPeerBridge::createPeer(std::vector<IceServer> iceServers, SessionMode mode, bool relayOnly,
                                               PeerRole role, std::string sessionId) {
  auto self = shared_from_this();
  if (_connection || _creating) throw WebrtcError("invalid_state", "a peer connection already exists");
  _creating = true;
  const Generation generation = ++_generation;
  std::shared_ptr<WebrtcPeerConnection> connection;
  std::exception_ptr failure;
  try {
    const auto configuration = peerConfiguration(iceServers, relayOnly);
    appLog("createPeer session=" + sessionId + " role=" + std::string(peerRoleName(role)) +
           " relayOnly=" + (relayOnly ? "true" : "false"));
    connection = co_await _api->createPeerConnection(configuration);
    resetPeerState(role);
    _mode = mode;
    _viewModeDrops = 0;
    if (role == PeerRole::host && _options.hostInput) _options.hostInput->setMode(mode);
    connection->setCallbacks(peerCallbacks(generation));
    if (role == PeerRole::host) {
      std::shared_ptr<WebrtcDataChannel> input;
      std::string channelError;
      try {
        input = co_await connection->createDataChannel("input", reliableChannel());
        if (!input) channelError = "no channel";
      } catch (...) {
        channelError = describe(std::current_exception());
      }
      if (!channelError.empty()) {
        quietly([&] { connection->setCallbacks({}); });
        try {
          co_await connection->close();
        } catch (...) {
          appLog("teardown step failed: " + describe(std::current_exception()));
        }
        quietly([&] { connection->dispose(); });
        connection.reset();
        _role.reset();
        _ping.reset();
        throw WebrtcError("webrtc_error", "host could not create the input data channel: " + channelError);
      }
      _inputChannel = input;
      attachInputChannel(input, generation);
    } else {
      startRemoteVideo(generation);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (connection) {
      quietly([&] { connection->setCallbacks({}); });
      quietly([&] { connection->dispose(); });
    }
    _role.reset();
    _ping.reset();
    _inputChannel.reset();
    ++_generation;
    _creating = false;
    std::rethrow_exception(failure);
  }
  _connection = connection;
  _creating = false;
  if (role == PeerRole::host) co_await startCapture(generation);
}

WebrtcPeerConnection::Callbacks WebrtcPeerBridge::peerCallbacks(Generation generation) {
  std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
  WebrtcPeerConnection::Callbacks callbacks;
  callbacks.onIceCandidate = [weak, generation](const IceCandidate& candidate) {
    auto self = weak.lock();
    if (!self || !self->isCurrent(generation) || candidate.candidate.empty()) return;
    self->publish(IceCandidateEvent{candidate});
  };
  callbacks.onConnectionState = [weak, generation](PeerConnectionState state) {
    if (auto self = weak.lock()) self->handleBindingState(generation, state);
  };
  callbacks.onDataChannel = [weak, generation](std::shared_ptr<WebrtcDataChannel> channel) {
    if (auto self = weak.lock()) {
      self->handleIncomingChannel(generation, std::move(channel));
    } else {
      quietly([&] { channel->close(); });
    }
  };
  callbacks.onTrack = [weak, generation](std::shared_ptr<MediaTrack> track) {
    if (auto self = weak.lock()) self->handleTrack(generation, std::move(track));
  };
  return callbacks;
}

// --- the "input" channel ---------------------------------------------------------------------

void WebrtcPeerBridge::attachInputChannel(const std::shared_ptr<WebrtcDataChannel>& channel, Generation generation) {
  std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
  std::weak_ptr<WebrtcDataChannel> weakChannel = channel;
  WebrtcDataChannel::Callbacks callbacks;
  callbacks.onState = [weak, weakChannel, generation](DataChannelState state) {
    auto self = weak.lock();
    if (!self || self->_inputChannel != weakChannel.lock()) return;
    self->handleInputState(generation, state);
  };
  callbacks.onMessage = [weak, weakChannel, generation](const DataChannelMessage& message) {
    auto self = weak.lock();
    if (!self || self->_inputChannel != weakChannel.lock()) return;
    self->handleInputMessage(generation, message);
  };
  channel->setCallbacks(std::move(callbacks));
  if (auto state = channel->state()) handleInputState(generation, *state);
}

void WebrtcPeerBridge::handleInputState(Generation generation, DataChannelState state) {
  if (!isCurrent(generation)) return;
  bool open;
  if (state == DataChannelState::open) {
    open = true;
  } else if (state == DataChannelState::closed) {
    open = false;
  } else {
    return;
  }
  if (_inputOpen == open) return;
  _inputOpen = open;
  if (_role == PeerRole::host && !open && _options.hostInput) _options.hostInput->releaseHeldInput("dataChannelClosed");
  publish(DataChannelStateEvent{open});
  if (open && isCurrent(generation) && _ping) _ping->channelOpened();
}

void WebrtcPeerBridge::handleInputMessage(Generation generation, const DataChannelMessage& message) {
  if (!isCurrent(generation)) return;
  if (message.isBinary) {
    if (!isValidUtf8(message.binary)) {
      appLog("undecodable channel message: " + std::to_string(message.binary.size()) + " bytes of invalid UTF-8");
      return;
    }
    handleChannelText(std::string(message.binary.begin(), message.binary.end()));
    return;
  }
  handleChannelText(message.text);
}

void WebrtcPeerBridge::handleChannelText(const std::string& text) {
  if (_ping && _ping->handleMessage(text)) return;
  const auto clip = decodeClip(text);
  if (!clip) {
    if (_role != PeerRole::host) return;
    if (_mode == SessionMode::view && !isRelease(text)) {
      ++_viewModeDrops;
      return;
    }
    if (_options.hostInput) {
      _options.hostInput->inject(text);
    } else if (!_missingSinkNoted) {
      _missingSinkNoted = true;
      appLog("input arrived but this host has no input sink; dropping it");
    }
    return;
  }
  if (_role == PeerRole::controller && text.size() < clipMessageLimitBytes + 1) publish(ClipboardEvent{*clip});
}

void WebrtcPeerBridge::sendInput(const std::string& text) {
  if (!_inputChannel || _inputOpen != true) return;
  try {
    _inputChannel->sendText(text);
  } catch (...) {
    // A failed send is dropped, as when the channel is not open: the sender cannot do better.
  }
}

void WebrtcPeerBridge::sendClipboard(const std::string& text) {
  if (_role != PeerRole::host || _mode != SessionMode::control || !clipFits(text)) return;
  const std::string message = encodeClip(text);
  if (message.size() > WebrtcDataChannel::maxMessageSize) {
    // The channel carries at most 64 KiB per message; a larger copy cannot travel.
    appLog("a copy of " + std::to_string(message.size() / 1024) +
           " KiB is over the channel's message size and was not sent");
    return;
  }
  sendInput(message);
}

void WebrtcPeerBridge::setInputMode(SessionMode mode) {
  if (mode != SessionMode::view || _mode == SessionMode::view) return;
  _mode = SessionMode::view;
  if (_role == PeerRole::host && _options.hostInput) {
    _options.hostInput->releaseHeldInput("viewMode");
    _options.hostInput->setMode(SessionMode::view);
  }
}

// --- incoming channels and the "files" channel ------------------------------------------------

void WebrtcPeerBridge::handleIncomingChannel(Generation generation, std::shared_ptr<WebrtcDataChannel> channel) {
  const bool current = isCurrent(generation);
  const std::string label = channel->label();
  if (current && _role == PeerRole::host) {
    if (!_options.files) return;
    if (label == "files" && !_filesChannel) {
      adoptFilesChannel(std::move(channel), generation);
      return;
    }
    appLog("closing a \"" + label + "\" channel the controller opened");
    quietly([&] { channel->close(); });
    return;
  }
  if (current && _role == PeerRole::controller) {
    if (label == "input" || !_options.files) {
      if (_inputChannel && _inputChannel != channel) quietly([&] { _inputChannel->setCallbacks({}); });
      _inputChannel = channel;
      attachInputChannel(channel, generation);
      return;
    }
    appLog("closing a \"" + label + "\" channel the host opened");
  }
  quietly([&] { channel->close(); });
}

bool WebrtcPeerBridge::legacyFilesCheck(const std::string& text) {
  if (_role != PeerRole::controller) return false;
  if (text.find("\"clip\"") == std::string::npos && text.find("\"pong\"") == std::string::npos) return false;
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return false;
  const auto type = message.find("t");
  if (type == message.end() || !type->is_string() || (*type != "clip" && *type != "pong")) return false;
  handleChannelText(text);
  return true;
}

void WebrtcPeerBridge::adoptFilesChannel(std::shared_ptr<WebrtcDataChannel> channel, Generation generation) {
  std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
  auto adapter = WebrtcFilesChannel::create(std::move(channel), [weak, generation](const std::string& text) {
    auto self = weak.lock();
    return self && self->isCurrent(generation) && self->legacyFilesCheck(text);
  });
  _filesChannel = adapter;
  std::weak_ptr<WebrtcFilesChannel> weakAdapter = adapter;
  adapter->setOnOpened([weak, weakAdapter] {
    auto self = weak.lock();
    auto adapter = weakAdapter.lock();
    if (!self || !adapter || self->_filesChannel != adapter) return;
    self->_filesChannels.publish(adapter);
  });
  adapter->checkState();
}

QCoro::Task<void> WebrtcPeerBridge::openFilesChannel(Generation generation) {
  auto self = shared_from_this();
  if (!isCurrent(generation) || !_connection || _filesChannel || _filesOpening) co_return;
  _filesOpening = true;
  auto connection = _connection;
  std::shared_ptr<WebrtcDataChannel> channel;
  try {
    channel = co_await connection->createDataChannel("files", reliableChannel());
  } catch (...) {
    appLog("could not create the files channel: " + describe(std::current_exception()));
  }
  if (generation != _generation) {
    if (channel) quietly([&] { channel->close(); });
    co_return;
  }
  _filesOpening = false;
  if (!channel) co_return;
  if (_connection != connection || _filesChannel) {
    quietly([&] { channel->close(); });
    co_return;
  }
  adoptFilesChannel(std::move(channel), generation);
}

// --- connection state, liveness and statistics ------------------------------------------------

void WebrtcPeerBridge::handleBindingState(Generation generation, PeerConnectionState state) {
  if (!isCurrent(generation)) return;
  _bindingState = state;
  if (state == PeerConnectionState::connected) {
    if (!_liveness.running() && _connection) {
      std::weak_ptr<WebrtcPeerConnection> weakConnection = _connection;
      std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
      _liveness.start(
          [weakConnection]() -> std::uint64_t {
            auto connection = weakConnection.lock();
            return connection ? connection->receivedPackets() : 0;
          },
          [weak, generation](bool alive) {
            auto self = weak.lock();
            if (!self || !self->isCurrent(generation)) return;
            appLog(alive ? "traffic from the peer resumed"
                         : "no traffic from the peer: reporting the link as disconnected");
            self->applyConnectionState(generation);
          });
    }
  } else {
    _liveness.stop();
  }
  applyConnectionState(generation);
}

void WebrtcPeerBridge::applyConnectionState(Generation generation) {
  if (!_bindingState) return;
  PeerConnectionState state = *_bindingState;
  if (state == PeerConnectionState::connected && _liveness.running() && !_liveness.alive()) {
    state = PeerConnectionState::disconnected;
  }
  if (_reportedState == state) return;
  _reportedState = state;
  if (_role == PeerRole::host && _options.hostInput) {
    _options.hostInput->setConnected(state == PeerConnectionState::connected);
    if (state == PeerConnectionState::failed || state == PeerConnectionState::closed) {
      _options.hostInput->releaseHeldInput("connectionFailed");
    }
  }
  publish(ConnectionStateEvent{state});
  if (state == PeerConnectionState::connected && isCurrent(generation)) startStatistics(generation);
}

void WebrtcPeerBridge::startStatistics(Generation generation) {
  if (_statsStarted) return;
  _statsStarted = true;
  std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
  _statsTimer = ScopedTimer::every(_clock, _options.statsPeriod, [weak, generation] {
    if (auto self = weak.lock(); self && self->isCurrent(generation)) spawn(self->sampleStatistics(generation));
  });
}

QCoro::Task<void> WebrtcPeerBridge::sampleStatistics(Generation generation) {
  auto self = shared_from_this();
  if (!isCurrent(generation) || !_connection) co_return;
  auto connection = _connection;
  std::vector<StatsReport> reports;
  try {
    reports = co_await connection->getStats();
  } catch (...) {
    appLog("stats failed: " + describe(std::current_exception()));
    co_return;
  }
  if (!isCurrent(generation) || _connection != connection || !_role) co_return;
  const auto translated = translateStats(reports, *_role);
  if (!translated) co_return;
  publish(StatsEvent{translated->stats});
  if (isCurrent(generation) && _role == PeerRole::host) judgeCapture(translated->framesSent);
}

void WebrtcPeerBridge::judgeCapture(std::optional<std::int64_t> framesSent) {
  if (_frameSeen || _captureErrorReported || !framesSent) return;
  if (*framesSent >= 1) {
    _frameSeen = true;
    return;
  }
  if (++_noFrameSamples >= noFrameLimit) {
    reportCaptureError("the screen was shared but no frame was ever sent (15 s)");
  }
}

void WebrtcPeerBridge::reportCaptureError(const std::string& message) {
  if (_captureErrorReported) return;
  _captureErrorReported = true;
  publish(CaptureErrorEvent{message});
}

// --- media -------------------------------------------------------------------------------------

QCoro::Task<void> WebrtcPeerBridge::startCapture(Generation generation) {
  auto self = shared_from_this();
  if (!_connection || !isCurrent(generation)) co_return;
  auto connection = _connection;
  std::string error;
  std::shared_ptr<MediaStream> stream;
  try {
    stream = co_await _options.capture->start();
    if (!isCurrent(generation)) {
      // The peer went away while the capture started: release what was started for it.
      for (const auto& track : stream->tracks()) quietly([&] { track->stop(); });
      quietly([&] { stream->dispose(); });
      co_return;
    }
    _localStream = stream;
    TransceiverInit init;
    init.direction = TransceiverDirection::sendOnly;
    init.streams = {stream};
    SendEncoding encoding;
    encoding.active = true;
    encoding.maxBitrate = 4000000;
    encoding.maxFramerate = 30.0;
    encoding.numTemporalLayers = 1;
    encoding.scaleResolutionDownBy = 1.0;
    encoding.networkPriority = "low";
    init.sendEncodings = {encoding};
    co_await connection->addTransceiver(stream->firstVideoTrack(), init);
    if (!isCurrent(generation)) co_return;
    std::string degradationError;
    try {
      co_await connection->setVideoDegradationPreference(DegradationPreference::maintainResolution);
    } catch (...) {
      degradationError = describe(std::current_exception());
    }
    if (!degradationError.empty()) appLog("degradation preference not applied: " + degradationError);
  } catch (const CaptureUnavailable& unavailable) {
    error = unavailable.what();
  } catch (...) {
    error = "screen capture could not start: " + describe(std::current_exception());
  }
  if (!error.empty() && isCurrent(generation)) reportCaptureError(error);
}

void WebrtcPeerBridge::startRemoteVideo(Generation generation) {
  auto renderer = _api->createRenderer();
  renderer->initialize();
  _renderer = renderer;
  std::weak_ptr<WebrtcPeerBridge> weak = weak_from_this();
  _rendererListener = renderer->addListener([weak, generation] {
    if (auto self = weak.lock()) self->handleRendererChange(generation);
  });
}

void WebrtcPeerBridge::handleRendererChange(Generation generation) {
  if (!isCurrent(generation) || !_renderer) return;
  const RendererValue value = _renderer->value();
  if (auto video = _videoTracker.track(value.rotation, _renderer->textureId(), value.width, value.height)) {
    publish(RemoteVideoEvent{*video});
  }
}

void WebrtcPeerBridge::handleTrack(Generation generation, std::shared_ptr<MediaTrack> track) {
  if (!track || track->kind() != "video") return;
  auto stream = std::make_shared<MediaStream>();
  stream->addTrack(track);
  if (!isCurrent(generation) || !_renderer) {
    stream->dispose();
    return;
  }
  try {
    auto previous = _remoteStream;
    _renderer->setSource(stream);
    _remoteStream = stream;
    if (previous) previous->dispose();
  } catch (...) {
    appLog("remote video not attached: " + describe(std::current_exception()));
  }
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
  co_await connection->setRemoteDescription(std::move(description));
  if (_connection != connection) co_return;
  _remoteDescriptionSet = true;
  for (auto& candidate : _pending.takeAll()) {
    std::string refusal;
    try {
      co_await connection->addIceCandidate(std::move(candidate));
    } catch (...) {
      refusal = describe(std::current_exception());
    }
    if (!refusal.empty()) appLog("held candidate refused: " + refusal);
    if (_connection != connection) co_return;
  }
}

QCoro::Task<void> WebrtcPeerBridge::addIceCandidate(IceCandidate candidate) {
  auto self = shared_from_this();
  auto connection = requirePeer();
  if (!_remoteDescriptionSet) {
    _pending.add(std::move(candidate));
    co_return;
  }
  co_await connection->addIceCandidate(std::move(candidate));
}

// --- teardown ----------------------------------------------------------------------------------

QCoro::Task<void> WebrtcPeerBridge::closePeer() {
  auto self = shared_from_this();
  if (!_connection) co_return;
  if (_role == PeerRole::host && _options.hostInput) {
    quietly([&] { _options.hostInput->releaseHeldInput("sessionClosed"); });
  }
  auto connection = std::exchange(_connection, nullptr);
  ++_generation;
  _role.reset();
  _inputOpen.reset();
  _statsTimer.cancel();
  _statsStarted = false;
  _remoteDescriptionSet = false;
  _liveness.stop();
  _bindingState.reset();
  _reportedState.reset();

  auto input = std::exchange(_inputChannel, nullptr);
  auto localStream = std::exchange(_localStream, nullptr);
  auto renderer = std::exchange(_renderer, nullptr);
  auto remoteStream = std::exchange(_remoteStream, nullptr);
  auto rendererListener = std::exchange(_rendererListener, std::nullopt);
  _ping.reset();
  _pending.clear();
  _videoTracker.reset();
  auto files = std::exchange(_filesChannel, nullptr);
  _filesOpening = false;

  if (files) quietly([&] { files->close(); });
  if (input) {
    quietly([&] { input->setCallbacks({}); });
    quietly([&] { input->close(); });
  }
  if (localStream) {
    for (const auto& track : localStream->tracks()) quietly([&] { track->stop(); });
    quietly([&] { localStream->dispose(); });
  }
  quietly([&] { _options.capture->stop(); });
  quietly([&] { connection->setCallbacks({}); });
  std::string closeError;
  try {
    co_await connection->close();
  } catch (...) {
    closeError = describe(std::current_exception());
  }
  if (!closeError.empty()) appLog("teardown step failed: " + closeError);
  quietly([&] { connection->dispose(); });
  if (renderer) {
    if (rendererListener) quietly([&] { renderer->removeListener(*rendererListener); });
    quietly([&] { renderer->setSource(nullptr); });
    if (remoteStream) quietly([&] { remoteStream->dispose(); });
    _options.afterFrame([renderer] { quietly([&] { renderer->dispose(); }); });
  }
}

}  // namespace quelma
