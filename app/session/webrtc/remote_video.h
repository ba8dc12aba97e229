#pragma once
// What the controller's remote view draws: the frame source (`frameSourceId`), the decoded size and
// the rotation; and the tracker that reports a new description only when something changed.

#include <cstdint>
#include <optional>

namespace quelma {

struct RemoteVideo {
  std::int64_t frameSourceId = 0;
  int width = 0;
  int height = 0;
  int rotation = 0;  // 0, 90, 180 or 270 degrees

  int shownWidth() const { return (rotation / 90) % 2 == 1 ? height : width; }
  int shownHeight() const { return (rotation / 90) % 2 == 1 ? width : height; }

  friend bool operator==(const RemoteVideo&, const RemoteVideo&) = default;
};

class RemoteVideoTracker {
public:
  // A new description when the values make a drawable frame that differs from the last one.
  std::optional<RemoteVideo> track(int rotation, std::optional<std::int64_t> frameSourceId, double width,
                                   double height);
  void reset() { _last.reset(); }

private:
  std::optional<RemoteVideo> _last;
};

}  // namespace quelma
