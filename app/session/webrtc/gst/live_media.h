#pragma once
// Media of the GStreamer binding: the captured screen as a track (a description of the source the
// peer connection builds into its pipeline), the received video as a track that hands decoded
// frames to the main thread, and the renderer that puts them in a frame source for the screen.

#include <gst/gst.h>
#include <QImage>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/session/webrtc/frame_source.h"
#include "app/session/webrtc/gst/wayland/wayland_screen_cast.h"
#include "app/session/webrtc/gst/x11/x11_screen.h"
#include "app/session/webrtc/webrtc_api.h"

namespace quelma::gst {

// What a crop of the whole screen takes off each side to leave `area`.
struct CropMargins {
  int left, top, right, bottom;
  bool operator==(const CropMargins&) const = default;
};
CropMargins cropMargins(const ScreenArea& area, int screenWidth, int screenHeight);

// Where the pixels of a shared screen come from.
struct CaptureSpec {
  enum class Kind { x11, wayland, windows, synthetic };
  Kind kind = Kind::synthetic;
  std::string display;   // X11: the display name (":78")
  int monitorIndex = 0;  // Windows: which monitor
  int width = 1280;      // the size of the frames (X11: the shared area's size, read at start)
  int height = 720;
  // X11: the part of the screen shared (none: all of it), within a screen of this size.
  std::optional<ScreenArea> area;
  int screenWidth = 0;
  int screenHeight = 0;
  int framerate = 30;
  bool showPointer = true;
  // X11: capture when the screen changes (X11DamageCapture), up to `maxChangeRate` pictures a
  // second; else (or when the X server cannot) ximagesrc at `framerate`.
  bool useDamage = true;
  int maxChangeRate = 60;
  std::string pattern = "ball";  // synthetic: a moving videotestsrc pattern
  // Wayland: the PipeWire stream of the desktop's screen cast (pictures only on a change), and its
  // connection (-1: the user's PipeWire server).
  std::uint32_t pipeWireNode = 0;
  int pipeWireFd = -1;

  // The gst-launch description of the source, producing raw video at `framerate`.
  std::string sourceDescription() const;
};

class LiveCaptureTrack final : public MediaTrack {
public:
  // `screenCast`: the Wayland session the pictures come from, kept as long as the track.
  explicit LiveCaptureTrack(CaptureSpec spec, std::shared_ptr<WaylandScreenCast> screenCast = nullptr);
  std::string kind() const override { return "video"; }
  std::string id() const override { return _id; }
  // The source is torn down with the peer connection that carries it; stopping only marks it.
  void stop() override { _stopped = true; }
  bool stopped() const { return _stopped; }
  const CaptureSpec& spec() const { return _spec; }
  std::optional<InputTarget> inputTarget() const override;
  void onInputTargetChange(std::function<void(const InputTarget&)> listener) override {
    _inputTargetListener = std::move(listener);
  }
  // The pipeline's source of these pictures, once it runs: a Wayland cast follows the primary
  // monitor through it.
  void follow(GstElement* source);

private:
  CaptureSpec _spec;
  std::shared_ptr<WaylandScreenCast> _screenCast;
  std::function<void(const InputTarget&)> _inputTargetListener;
  std::string _id;
  bool _stopped = false;
};

// Created on a streaming thread when the far side's video arrives; used on the main thread after.
class LiveRemoteVideoTrack final : public MediaTrack {
public:
  // The size the streaming side converts frames to, width << 16 | height (0: as decoded).
  using WantedSize = std::shared_ptr<std::atomic<std::uint32_t>>;
  LiveRemoteVideoTrack(std::string id, WantedSize wanted) : _id(std::move(id)), _wanted(std::move(wanted)) {}
  std::string kind() const override { return "video"; }
  std::string id() const override { return _id; }
  void stop() override { _sink = nullptr; }

  // Main thread: where the decoded frames go, with the part that differs from the frame before and
  // the size they were sent at (frames may come scaled to the wanted size).
  using FrameSink = std::function<void(const QImage&, const QRect&, QSize, std::uint64_t)>;
  void setFrameSink(FrameSink sink) { _sink = std::move(sink); }
  // `key`: the frame's pts, for the frame times.
  void deliver(const QImage& frame, const QRect& changed, QSize sentSize, std::uint64_t key) {
    if (auto sink = _sink) sink(frame, changed, sentSize, key);
  }
  // Main thread: the size the frames should come at (empty: as sent).
  void setWantedSize(QSize size);

private:
  std::string _id;
  WantedSize _wanted;
  FrameSink _sink;
};

class LiveRemoteRenderer final : public RemoteRenderer, public std::enable_shared_from_this<LiveRemoteRenderer> {
public:
  ~LiveRemoteRenderer() override;
  void initialize() override;
  void setSource(std::shared_ptr<MediaStream> stream) override;
  std::shared_ptr<MediaStream> source() const override { return _stream; }
  RendererValue value() const override { return _value; }
  std::optional<std::int64_t> frameSourceId() const override;
  int addListener(std::function<void()> listener) override;
  void removeListener(int listenerId) override;
  void dispose() override;

  const std::shared_ptr<FrameSource>& frameSource() const { return _frames; }

private:
  void showFrame(const QImage& frame, const QRect& changed, QSize sentSize, std::uint64_t key);
  void detachTrack();

  std::shared_ptr<FrameSource> _frames;
  std::shared_ptr<MediaStream> _stream;
  std::shared_ptr<LiveRemoteVideoTrack> _track;
  RendererValue _value;
  int _nextListener = 0;
  std::vector<std::pair<int, std::function<void()>>> _listeners;
};

}  // namespace quelma::gst
