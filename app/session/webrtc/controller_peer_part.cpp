#include "app/session/webrtc/controller_peer_part.h"

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/protocol/channel_message.h"
#include "app/protocol/clip_message.h"
#include "app/protocol/monitors_message.h"

namespace quelma {

ControllerPeerPart::~ControllerPeerPart() {
  if (!_renderer) return;
  if (_rendererListener) quietly([&] { _renderer->removeListener(*_rendererListener); });
  quietly([&] { _renderer->dispose(); });
}

QCoro::Task<std::shared_ptr<WebrtcDataChannel>> ControllerPeerPart::prepare(std::shared_ptr<WebrtcPeerConnection>) {
  auto renderer = _options.api->createRenderer();
  renderer->initialize();
  _renderer = renderer;
  std::weak_ptr<ControllerPeerPart> weak = weak_from_this();
  _rendererListener = renderer->addListener([weak] {
    if (auto self = weak.lock()) self->rendererChanged();
  });
  co_return std::shared_ptr<WebrtcDataChannel>();
}

void ControllerPeerPart::incomingChannel(std::shared_ptr<WebrtcDataChannel> channel) {
  const std::string label = channel->label();
  // Without files support every channel the host opens is taken for the input channel.
  if (label == "input" || !_options.files) {
    _core.useInputChannel(std::move(channel));
    return;
  }
  appLog("closing a \"" + label + "\" channel the host opened");
  quietly([&] { channel->close(); });
}

void ControllerPeerPart::inputText(const std::string& text) {
  // Only clipboard and monitor messages mean anything to a controller.
  const auto clip = decodeClip(text);
  if (clip && text.size() <= clipMessageLimitBytes) _core.publish(ClipboardEvent{*clip});
  if (const auto monitors = decodeMonitors(text)) _core.publish(MonitorsEvent{*monitors});
}

bool ControllerPeerPart::takesFilesText(const std::string& text) {
  // Older hosts sent clipboard and pong messages on the "files" channel too.
  if (text.find("\"clip\"") == std::string::npos && text.find("\"pong\"") == std::string::npos) return false;
  const auto type = channelMessageType(text);
  if (type != "clip" && type != "pong") return false;
  _core.handleInputText(text);
  return true;
}

void ControllerPeerPart::rendererChanged() {
  if (!_core.isCurrent(this) || !_renderer) return;
  const RendererValue value = _renderer->value();
  if (auto video = _videoTracker.track(value.rotation, _renderer->frameSourceId(), value.width, value.height)) {
    _core.publish(RemoteVideoEvent{*video});
  }
}

void ControllerPeerPart::track(std::shared_ptr<MediaTrack> track) {
  if (!track || track->kind() != "video") return;
  auto stream = std::make_shared<MediaStream>();
  stream->addTrack(track);
  if (!_renderer) {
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

void ControllerPeerPart::releaseAfterClose() {
  auto renderer = std::exchange(_renderer, nullptr);
  if (!renderer) return;
  if (_rendererListener) quietly([&] { renderer->removeListener(*_rendererListener); });
  _rendererListener.reset();
  quietly([&] { renderer->setSource(nullptr); });
  if (auto stream = std::exchange(_remoteStream, nullptr)) quietly([&] { stream->dispose(); });
  _videoTracker.reset();
  // The view may still draw the renderer's frames until the next frame is drawn.
  _options.afterFrame([renderer] { quietly([&] { renderer->dispose(); }); });
}

}  // namespace quelma
