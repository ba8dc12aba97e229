#pragma once
// Where decoded remote frames wait for the screen: a frame source holds the latest frame and tells
// its listeners when a new one arrives; the registry finds a source by the `frameSourceId` that
// `RemoteVideo` carries. Main thread only.

#include <QImage>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/base/event_stream.h"

namespace quelma {

class FrameSource {
public:
  explicit FrameSource(std::int64_t id) : _id(id) {}

  std::int64_t id() const { return _id; }
  // The latest frame (null before the first). QImage shares its pixels, so copies are cheap.
  const QImage& latestFrame() const { return _latest; }
  std::uint64_t framesArrived() const { return _framesArrived; }
  std::uint64_t latestKey() const { return _latestKey; }
  // The part of the latest frame that differs from the one delivered before it, when the sender
  // knows (nothing: compare, or take it all).
  const std::optional<QRect>& latestChanged() const { return _latestChanged; }

  // Called once per arriving frame, after latestFrame() has changed.
  [[nodiscard]] Subscription onFrame(std::function<void()> listener) {
    return _arrivals.listen([listener = std::move(listener)](const std::monostate&) { listener(); });
  }

  // `key` names the frame in the frame times (frame_times.h).
  void deliver(QImage frame, std::uint64_t key = 0, std::optional<QRect> changed = std::nullopt) {
    _latest = std::move(frame);
    _latestKey = key;
    _latestChanged = changed;
    ++_framesArrived;
    _arrivals.publish(std::monostate{});
  }

  // The size the view paints frames at, in device pixels (empty: as they are decoded). The
  // decoding side scales to it, so that painting is a plain copy; frames of another size (on the
  // way, or when it cannot) are scaled when painted.
  void setWantedSize(QSize size) {
    if (size == _wanted) return;
    _wanted = size;
    if (_wantedListener) _wantedListener(size);
  }
  QSize wantedSize() const { return _wanted; }
  // One listener, told at once of the current wish and of every change.
  void onWantedSize(std::function<void(QSize)> listener) {
    _wantedListener = std::move(listener);
    if (_wantedListener) _wantedListener(_wanted);
  }

private:
  std::int64_t _id;
  QImage _latest;
  std::uint64_t _latestKey = 0;
  std::optional<QRect> _latestChanged;
  std::uint64_t _framesArrived = 0;
  EventStream<std::monostate> _arrivals;
  QSize _wanted;
  std::function<void(QSize)> _wantedListener;
};

class FrameSourceRegistry {
public:
  static FrameSourceRegistry& instance();

  // A new source with a fresh id (never 0, never reused in this process).
  std::shared_ptr<FrameSource> create();
  // The source while it is registered; a view that still holds one keeps it alive after removal.
  std::shared_ptr<FrameSource> find(std::int64_t id) const;
  void remove(std::int64_t id);
  std::size_t size() const { return _sources.size(); }

private:
  std::int64_t _nextId = 1;
  std::unordered_map<std::int64_t, std::shared_ptr<FrameSource>> _sources;
};

}  // namespace quelma
