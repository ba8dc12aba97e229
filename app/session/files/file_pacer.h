#pragma once
// How fast file data may go while the video shares the link. Files are the traffic that waits: the
// video's congestion control watches the queue at the bottleneck (the round trip above its
// smallest), and while a queue builds the files halve their rate, so the queue drains and the video
// and input keep moving; while the link is clear they grow back. They never go below a small floor,
// nor below what the estimate leaves beside the video. With no view of the link (an older peer, a
// side that sends no video) nothing is paced and the channel's own buffer rule alone holds them.
//
// Plain logic on injected time: a token bucket that may run into debt, so a whole chunk goes at
// once and the next waits until the debt is paid.
#include <deque>
#include <optional>
#include <utility>

#include "app/base/clock.h"
#include "app/session/webrtc/webrtc_api.h"

namespace quelma {

class FilePacer {
public:
  // Files always move, however busy the link.
  static constexpr double floorBps = 256000;
  // What the estimate keeps beside the video's target before files may count on it.
  static constexpr double marginFraction = 0.15;
  // The controller's own thresholds: above the first a queue is building, below the second none.
  static constexpr double congestedQueueMs = 30;
  static constexpr double clearQueueMs = 12;
  // One cut per this, so the slow signal (a report every quarter second) is not counted twice.
  static constexpr Duration cutSpacing = std::chrono::milliseconds(500);
  // Growth while the link is clear and the rate is what holds the files back: doubling a second.
  static constexpr double growthPerSecond = 2.0;
  // What was sent is measured over this.
  static constexpr Duration sentWindow = std::chrono::milliseconds(500);
  // The bucket holds this much of the rate (at least two chunks): short bursts only.
  static constexpr Duration burst = std::chrono::milliseconds(20);
  static constexpr double burstFloorBytes = 2 * 65536;

  // The link as the video sees it now; none stops pacing.
  void update(MonotonicTime now, const std::optional<LinkShare>& share);
  // How long the next chunk must wait; zero when it may go now.
  Duration wait(MonotonicTime now);
  // Bytes that went.
  void sent(MonotonicTime now, std::uint64_t bytes);

  // Bits a second, or none while unpaced.
  std::optional<double> rateBps() const { return _rate; }

private:
  void refill(MonotonicTime now);
  double sentBps(MonotonicTime now);
  double capacity() const;

  std::optional<double> _rate;
  double _tokens = 0;  // bytes; negative is debt
  MonotonicTime _refilled{};
  MonotonicTime _grown{};
  std::optional<MonotonicTime> _lastCut;
  bool _limited = false;  // a chunk waited for the bucket since the last growth
  std::deque<std::pair<MonotonicTime, std::uint64_t>> _sent;
};

}  // namespace quelma
