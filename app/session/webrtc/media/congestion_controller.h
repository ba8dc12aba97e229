#pragma once
// What the link carries, estimated from what the receiver reports, and what the video may send
// over it. Plain logic on injected time: the send chain feeds it the receiver's reports and applies
// its target to the running encoder.
//
// Two bounds, as in browsers: a delay-based one (a queue building up at the bottleneck shows as a
// round trip above the smallest one seen; the estimate then drops below what actually reached the
// receiver, so the queue drains) and a loss-based one (above 10 % loss the rate falls, below 2 % it
// may grow, in between it holds). Growth is multiplicative far from the last rate that congested the
// link and additive near it. Latency first: no queue is left to grow, and a target held at the floor
// while the link stays congested lowers the frame rate instead.

#include <chrono>
#include <deque>
#include <optional>

namespace quelma::media {

using Milliseconds = std::chrono::milliseconds;

// One receiver report as the sender saw it arrive.
struct LinkFeedback {
  Milliseconds at{0};                  // the controller's clock
  std::optional<double> rttMs;         // the report's round trip
  std::optional<double> lossFraction;  // 0..1, since the receiver's previous report
  std::optional<double> receivedBps;   // what reached the receiver since the previous report
  // 0..1, from the cumulative counts since the previous block about the video: steadier than the
  // fraction when the receiver's blocks about the video come seldom (the FEC share follows it).
  std::optional<double> packetLoss;
};

struct CongestionSettings {
  int minBitrate = 300000;
  int maxBitrate = 4000000;
  int startBitrate = 1000000;
  int maxFramerate = 30;
  int minFramerate = 5;
};

// What the video is asked to send at.
struct SendTarget {
  int bitrate = 0;
  int framerate = 0;
  bool operator==(const SendTarget&) const = default;
};

class CongestionController {
public:
  explicit CongestionController(CongestionSettings settings, Milliseconds now);

  void onFeedback(const LinkFeedback& feedback);
  // Called often (every 100 ms or so): growth between reports, and a link that stopped reporting.
  void onTick(Milliseconds now);

  SendTarget target() const { return _target; }
  // What the link is estimated to carry in all, before anything else is taken off it.
  int estimate() const { return static_cast<int>(_estimate); }
  // Other media on the same link (a sound track, say): what they take comes off the estimate
  // before the video's target is set.
  void setReserved(int bitsPerSecond);

  // What the estimate is based on, for the link statistics.
  std::optional<double> rttMs() const { return _lastRtt; }
  std::optional<double> queueDelayMs() const { return _queueDelay; }
  std::optional<double> lossFraction() const { return _lastLoss; }

  // Above this queueing delay the link counts as congested.
  static constexpr double congestedQueueMs = 30;
  // Below this one it has room again.
  static constexpr double clearQueueMs = 12;
  // No report for this long: the link may be gone or swamped.
  static constexpr Milliseconds feedbackTimeout{2500};

private:
  enum class Phase { startup, steady };
  void grow(Milliseconds now);
  void congested(double rate, Milliseconds now, bool drain);
  void update(Milliseconds now);

  CongestionSettings _settings;
  Phase _phase = Phase::startup;
  double _estimate;
  double _lossBound;
  int _reserved = 0;
  SendTarget _target;
  Milliseconds _lastGrowth;
  Milliseconds _lastFeedback;
  Milliseconds _lastDecrease{-100000};
  std::optional<double> _congestedRate;               // what the link carried when it last congested
  std::deque<std::pair<Milliseconds, double>> _rtts;  // for the smallest round trip of the window
  std::optional<double> _lastRtt;
  std::optional<double> _queueDelay;
  std::optional<double> _lastLoss;
  std::optional<double> _received;
  bool _holding = false;  // congested: no growth until the queue has drained
  Milliseconds _lastFramerateChange{-100000};
};

}  // namespace quelma::media
