#include "app/session/webrtc/host_peer_part.h"

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/protocol/clip_message.h"
#include "app/protocol/input_message.h"
#include "app/protocol/monitors_message.h"
#include "app/session/webrtc/data_channels.h"

namespace quelma {

QCoro::Task<std::shared_ptr<WebrtcDataChannel>> HostPeerPart::prepare(
    std::shared_ptr<WebrtcPeerConnection> connection) {
  auto self = shared_from_this();
  if (_options.sink) _options.sink->setMode(_options.mode);
  std::shared_ptr<WebrtcDataChannel> input;
  std::string channelError;
  try {
    input = co_await connection->createDataChannel("input", reliableChannel());
    if (!input) channelError = "no channel";
  } catch (...) {
    channelError = describe(std::current_exception());
  }
  if (channelError.empty()) co_return input;
  // The core disposes the connection; close it first, as a peer that never started.
  std::string closeError;
  try {
    connection->setCallbacks({});
    co_await connection->close();
  } catch (...) {
    closeError = describe(std::current_exception());
  }
  if (!closeError.empty()) appLog("teardown step failed: " + closeError);
  throw WebrtcError("webrtc_error", "host could not create the input data channel: " + channelError);
}

QCoro::Task<void> HostPeerPart::started(std::shared_ptr<WebrtcPeerConnection> connection) {
  auto self = shared_from_this();
  if (!_core.isCurrent(this)) co_return;
  std::string error;
  try {
    auto stream = co_await _options.capture->start();
    if (!_core.isCurrent(this)) {
      // The peer went away while the capture started: release what was started for it.
      for (const auto& track : stream->tracks()) quietly([&] { track->stop(); });
      quietly([&] { stream->dispose(); });
      co_return;
    }
    _localStream = stream;
    _connection = connection;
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
    if (!_core.isCurrent(this)) co_return;
    // On Wayland the desktop takes the controller's input only through the session that shares
    // the screen.
    if (auto target = stream->firstVideoTrack()->inputTarget(); target && _options.sink) {
      _options.sink->setInputTarget(target);
      _inputTargetSet = true;
      std::weak_ptr<HostPeerPart> weak = weak_from_this();
      stream->firstVideoTrack()->onInputTargetChange([weak](const InputTarget& moved) {
        auto self = weak.lock();
        if (self && self->_inputTargetSet && self->_options.sink) self->_options.sink->setInputTarget(moved);
      });
    }
    std::string degradationError;
    try {
      co_await connection->setVideoDegradationPreference(DegradationPreference::maintainResolution);
    } catch (...) {
      degradationError = describe(std::current_exception());
    }
    if (!degradationError.empty()) appLog("degradation preference not applied: " + degradationError);
    co_await addSound(connection);
  } catch (const CaptureUnavailable& unavailable) {
    error = unavailable.what();
  } catch (...) {
    error = "screen capture could not start: " + describe(std::current_exception());
  }
  if (!error.empty() && _core.isCurrent(this)) reportCaptureError(error);
}

QCoro::Task<void> HostPeerPart::addSound(std::shared_ptr<WebrtcPeerConnection> connection) {
  auto self = shared_from_this();
  if (!_options.shareSound || !_options.shareSound()) co_return;
  // The picture never waits for or fails with the sound: without it the session goes on silent.
  auto sound = co_await _options.capture->startSound();
  if (!sound) co_return;
  if (!_core.isCurrent(this) || !_localStream) {
    quietly([&] { sound->stop(); });
    co_return;
  }
  _localStream->addTrack(sound);
  TransceiverInit init;
  init.direction = TransceiverDirection::sendOnly;
  init.streams = {_localStream};
  SendEncoding encoding;
  encoding.maxBitrate = 64000;
  encoding.networkPriority = "high";
  init.sendEncodings = {encoding};
  std::string error;
  try {
    co_await connection->addTransceiver(sound, init);
  } catch (...) {
    error = describe(std::current_exception());
  }
  if (!error.empty()) appLog("sound: not shared: " + error);
}

void HostPeerPart::incomingChannel(std::shared_ptr<WebrtcDataChannel> channel) {
  if (!_options.files) return;
  const std::string label = channel->label();
  if (label == "files" && _core.adoptFilesChannel(channel)) return;
  appLog("closing a \"" + label + "\" channel the controller opened");
  quietly([&] { channel->close(); });
}

void HostPeerPart::inputChannelChanged(bool open) {
  if (open && _monitors) _core.sendInput(encodeMonitors(*_monitors));
  if (!open && _options.sink) _options.sink->releaseHeldInput("dataChannelClosed");
}

void HostPeerPart::monitorsChanged(const MonitorsMessage& monitors) {
  if (!monitorsMessageValid(monitors)) return;
  _monitors = monitors;
  // Input follows the picture: the same rectangle (the plug-in cuts it to the screen, as the
  // capture does), or the whole desktop.
  if (_options.sink) {
    InputArea area{true};
    if (const auto* index = std::get_if<std::size_t>(&monitors.shared)) {
      const MonitorInfo& shown = monitors.monitors[*index];
      area = InputArea{false, shown.x, shown.y, shown.width, shown.height};
    }
    if (area != _inputArea) {
      _inputArea = area;
      _options.sink->setInputArea(area);
    }
  }
  _core.sendInput(encodeMonitors(monitors));
}

void HostPeerPart::takePick(const MonitorChoice& choice) {
  Clock* clock = _options.clock;
  const std::optional<MonitorChoice> taken =
      clock != nullptr ? _picks.offer(choice, clock->monotonicNow()) : std::optional(choice);
  if (taken) {
    if (auto connection = _connection.lock()) connection->chooseMonitor(*taken);
    return;
  }
  if (!_pickTimer.active()) scheduleHeldPick();
}

void HostPeerPart::scheduleHeldPick() {
  const auto due = _picks.due();
  if (!due) return;
  // The timer is the part's own and goes with it.
  std::weak_ptr<HostPeerPart> weak = weak_from_this();
  _pickTimer = ScopedTimer::after(*_options.clock, *due - _options.clock->monotonicNow(), [weak] {
    if (auto self = weak.lock()) self->takeHeldPick();
  });
}

void HostPeerPart::takeHeldPick() {
  _pickTimer.release();
  if (!_core.isCurrent(this)) return;
  if (const auto taken = _picks.takeDue(_options.clock->monotonicNow())) {
    if (auto connection = _connection.lock()) connection->chooseMonitor(*taken);
    return;
  }
  scheduleHeldPick();  // early by a tick: the rest
}

void HostPeerPart::inputText(const std::string& text) {
  // Clipboard travels from host to controller only.
  if (decodeClip(text)) return;
  // A monitor choice is the capture's business, never the injector's.
  if (isMonitorPickText(text)) {
    const auto pick = decodeMonitorPick(text);
    if (pick && !_connection.expired()) {
      takePick(pick->choice);
    } else if (!_monitorPickNoted) {
      _monitorPickNoted = true;
      appLog(pick ? "the controller picked a monitor before the screen was shared"
                  : "an unreadable monitor pick was ignored");
    }
    return;
  }
  // The host decides no more than "is this a release"; decoding belongs to the native side.
  if (_options.mode == SessionMode::view && !isInputRelease(text)) {
    ++_viewModeDrops;
    return;
  }
  if (_options.sink) {
    _options.sink->inject(text);
  } else if (!_missingSinkNoted) {
    _missingSinkNoted = true;
    appLog("input arrived but this host has no input sink; dropping it");
  }
}

void HostPeerPart::connectionChanged(PeerConnectionState state) {
  if (!_options.sink) return;
  _options.sink->setConnected(state == PeerConnectionState::connected);
  if (state == PeerConnectionState::failed || state == PeerConnectionState::closed) {
    _options.sink->releaseHeldInput("connectionFailed");
  }
}

void HostPeerPart::statsSampled(const TranslatedStats& stats) {
  if (_frameSeen || _captureErrorReported || !stats.framesSent) return;
  if (*stats.framesSent >= 1) {
    _frameSeen = true;
    return;
  }
  if (++_noFrameSamples >= noFrameLimit) reportCaptureError("the screen was shared but no frame was ever sent (15 s)");
}

void HostPeerPart::reportCaptureError(const std::string& message) {
  if (_captureErrorReported) return;
  _captureErrorReported = true;
  _core.publish(CaptureErrorEvent{message});
}

void HostPeerPart::sendClipboard(const std::string& text) {
  if (_options.mode != SessionMode::control || !clipFits(text)) return;
  const std::string message = encodeClip(text);
  const auto limit = _core.inputMessageLimit();
  if (limit && message.size() > *limit) {
    // The viewer's side negotiated a smaller message size than a copy may have: say so, never drop
    // it silently.
    appLog("a copy of " + std::to_string(message.size() / 1024) + " KiB is over the " + std::to_string(*limit / 1024) +
           " KiB the viewer's channel takes and was not sent");
    _core.publish(ClipboardNotSentEvent{message.size(), *limit});
    return;
  }
  _core.sendInput(message);
}

void HostPeerPart::lowerToView() {
  if (_options.mode == SessionMode::view) return;
  _options.mode = SessionMode::view;
  if (_options.sink) {
    _options.sink->releaseHeldInput("viewMode");
    _options.sink->setMode(SessionMode::view);
  }
}

void HostPeerPart::closing() {
  _pickTimer.cancel();
  if (_options.sink) quietly([&] { _options.sink->releaseHeldInput("sessionClosed"); });
  if (_options.sink && std::exchange(_inputTargetSet, false)) {
    quietly([&] { _options.sink->setInputTarget(std::nullopt); });
  }
  // The next session starts on the primary monitor again.
  if (_options.sink && _inputArea) quietly([&] { _options.sink->setInputArea(InputArea{}); });
}

void HostPeerPart::releaseBeforeClose() {
  if (auto stream = std::exchange(_localStream, nullptr)) {
    for (const auto& track : stream->tracks()) quietly([&] { track->stop(); });
    quietly([&] { stream->dispose(); });
  }
  quietly([&] { _options.capture->stop(); });
}

}  // namespace quelma
