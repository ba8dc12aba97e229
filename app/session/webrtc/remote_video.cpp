#include "app/session/webrtc/remote_video.h"

#include <cmath>

namespace quelma {

std::optional<RemoteVideo> RemoteVideoTracker::track(int rotation, std::optional<std::int64_t> frameSourceId,
                                                     double width, double height) {
  if (!frameSourceId || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  // Sizes are truncated to whole pixels; anything an int cannot hold is not a frame.
  width = std::trunc(width);
  height = std::trunc(height);
  if (width <= 0 || height <= 0 || width > 2147483647.0 || height > 2147483647.0) return std::nullopt;
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) rotation = 0;
  RemoteVideo video{*frameSourceId, static_cast<int>(width), static_cast<int>(height), rotation};
  if (_last == video) return std::nullopt;
  _last = video;
  return video;
}

}  // namespace quelma
