#include "app/session/webrtc/gst/live_media.h"

#include <algorithm>
#include <atomic>

namespace quelma::gst {

CropMargins cropMargins(const ScreenArea& area, int screenWidth, int screenHeight) {
  const int left = std::clamp(area.x, 0, std::max(screenWidth - 1, 0));
  const int top = std::clamp(area.y, 0, std::max(screenHeight - 1, 0));
  const int right = std::max(screenWidth - left - area.width, 0);
  const int bottom = std::max(screenHeight - top - area.height, 0);
  return {left, top, right, bottom};
}

std::string CaptureSpec::sourceDescription() const {
  const std::string rate = "framerate=" + std::to_string(framerate) + "/1";
  switch (kind) {
    case Kind::x11: {
      // The whole screen is captured and cut to the shared area by a crop that can change while
      // the pipeline runs; ximagesrc itself cannot be restarted with another rectangle (its shared
      // memory outlives its display connection).
      std::string crop;
      if (area) {
        const auto margins = cropMargins(*area, screenWidth, screenHeight);
        crop = " ! videocrop name=crop left=" + std::to_string(margins.left) + " top=" + std::to_string(margins.top) +
               " right=" + std::to_string(margins.right) + " bottom=" + std::to_string(margins.bottom);
      }
      return "ximagesrc name=capture display-name=" + display + " use-damage=" + (useDamage ? "true" : "false") +
             " show-pointer=" + (showPointer ? "true" : "false") + crop + " ! video/x-raw," + rate;
    }
    case Kind::wayland:
      // The compositor sends a picture only when something changed; one a second on a still
      // screen keeps the far side hearing from us, as the X11 capture does.
      return "pipewiresrc name=capture path=" + std::to_string(pipeWireNode) +
             (pipeWireFd >= 0 ? " fd=" + std::to_string(pipeWireFd) : std::string()) +
             " keepalive-time=1000 do-timestamp=true ! video/x-raw";
    case Kind::windows:
      return "d3d11screencapturesrc monitor-index=" + std::to_string(monitorIndex) +
             " show-cursor=" + (showPointer ? "true" : "false") + " ! video/x-raw(memory:D3D11Memory)," + rate +
             " ! d3d11download ! video/x-raw";
    case Kind::synthetic:
      return "videotestsrc is-live=true pattern=" + pattern + " ! video/x-raw,width=" + std::to_string(width) +
             ",height=" + std::to_string(height) + "," + rate;
  }
  return "videotestsrc is-live=true";
}

LiveCaptureTrack::LiveCaptureTrack(CaptureSpec spec, std::shared_ptr<WaylandScreenCast> screenCast)
    : _spec(std::move(spec)), _screenCast(std::move(screenCast)) {
  static std::atomic<int> next{1};
  _id = "screen-" + std::to_string(next++);
}

std::optional<InputTarget> LiveCaptureTrack::inputTarget() const {
  if (!_screenCast) return std::nullopt;
  return _screenCast->target;
}

void LiveCaptureTrack::follow(GstElement* source) {
  if (!_screenCast || source == nullptr) return;
  // The cast lives as long as the track; the listener is read when the change comes.
  _screenCast->follow(source, [this](const InputTarget& target) {
    if (_inputTargetListener) _inputTargetListener(target);
  });
}

void LiveRemoteVideoTrack::setWantedSize(QSize size) {
  // Nothing larger than a frame can sensibly be: a wish beyond it takes the frames as they come.
  if (size.width() > 8192 || size.height() > 8192 || size.width() < 16 || size.height() < 16) size = QSize();
  // The next frame converted comes at that size.
  if (_wanted) {
    _wanted->store(size.isValid()
                       ? static_cast<std::uint32_t>(size.width()) << 16 | static_cast<std::uint32_t>(size.height())
                       : 0u,
                   std::memory_order_relaxed);
  }
}

LiveRemoteRenderer::~LiveRemoteRenderer() { dispose(); }

void LiveRemoteRenderer::initialize() {
  if (!_frames) _frames = FrameSourceRegistry::instance().create();
}

std::optional<std::int64_t> LiveRemoteRenderer::frameSourceId() const {
  if (!_frames) return std::nullopt;
  return _frames->id();
}

void LiveRemoteRenderer::setSource(std::shared_ptr<MediaStream> stream) {
  detachTrack();
  _stream = std::move(stream);
  if (!_stream) return;
  auto track = std::dynamic_pointer_cast<LiveRemoteVideoTrack>(_stream->firstVideoTrack());
  if (!track) throw WebrtcError("webrtc_error", "the stream has no received video track");
  _track = track;
  std::weak_ptr<LiveRemoteRenderer> weak = weak_from_this();
  _track->setFrameSink([weak](const QImage& frame, const QRect& changed, QSize sentSize, std::uint64_t key) {
    if (auto self = weak.lock()) self->showFrame(frame, changed, sentSize, key);
  });
  if (_frames) {
    std::weak_ptr<LiveRemoteVideoTrack> track = _track;
    _frames->onWantedSize([track](QSize size) {
      if (auto target = track.lock()) target->setWantedSize(size);
    });
  }
}

void LiveRemoteRenderer::detachTrack() {
  if (_frames) _frames->onWantedSize(nullptr);
  if (_track) _track->setFrameSink(nullptr);
  _track.reset();
}

void LiveRemoteRenderer::showFrame(const QImage& frame, const QRect& changed, QSize sentSize, std::uint64_t key) {
  if (!_frames) return;
  _frames->deliver(frame, key, changed);
  // The video's size is the one sent: the view lays out by it, whatever size the frames come at.
  if (!sentSize.isValid()) sentSize = frame.size();
  if (sentSize.width() != _value.width || sentSize.height() != _value.height) {
    _value = RendererValue{static_cast<double>(sentSize.width()), static_cast<double>(sentSize.height()), 0};
    const auto listeners = _listeners;
    for (const auto& [id, listener] : listeners) listener();
  }
}

int LiveRemoteRenderer::addListener(std::function<void()> listener) {
  _listeners.emplace_back(++_nextListener, std::move(listener));
  return _nextListener;
}

void LiveRemoteRenderer::removeListener(int listenerId) {
  std::erase_if(_listeners, [&](const auto& entry) { return entry.first == listenerId; });
}

void LiveRemoteRenderer::dispose() {
  detachTrack();
  _stream.reset();
  _listeners.clear();
  if (_frames) {
    FrameSourceRegistry::instance().remove(_frames->id());
    _frames.reset();
  }
}

}  // namespace quelma::gst
