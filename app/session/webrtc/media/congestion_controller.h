#pragma once
// What the link carries, estimated from what the receiver reports, and what the video may send
// over it. Plain logic on injected time: the send chain feeds it the receiver's reports and applies
// its target to the running encoder.
//
// Two bounds, as in browsers: a delay-based one (a queue building up at the bottleneck shows as a
// round trip above the smallest one seen; the estimate then drops below what actually reached the
// receiver, so the queue drains) and a loss-based one. Loss is counted over at least a second and a
// few dozen packets, never from one report: a still screen sends a few packets a report, and one of
// them lost is no 12 % loss. Loss without a queue is the link's, not ours (Wi-Fi, a lossy path):
// the rate holds and the repair (retransmission) does its work; only loss above 10 % over that
// window lowers the rate. A round trip that jitters is not a queue: one late report is ignored, and
// the round trip's own spread is taken off before it counts, but a round trip that rises report
// after report is a queue building and counts whole. Growth is multiplicative far from the last rate
// that congested the link, additive near it, and a slow probe just under and beyond it (a token
// bucket hides the queue until it is empty). Latency first: no queue is left to grow,
// and a target held at the floor while a queue stays lowers the frame rate instead.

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
  // The packets behind lossFraction, where known (the loss is weighed by them).
  std::optional<int> packetsExpected;
  std::optional<int> packetsLost;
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
  // Over the loss window when it holds enough packets, else the last report's.
  std::optional<double> lossFraction() const { return _windowLoss ? _windowLoss : _lastLoss; }

  // Above this queueing delay the link counts as congested.
  static constexpr double congestedQueueMs = 30;
  // Below this one it has room again.
  static constexpr double clearQueueMs = 12;
  // No report for four of the receiver's usual report intervals, at least shortestSilence and at
  // most feedbackTimeout: the link may be gone or swamped.
  static constexpr Milliseconds feedbackTimeout{2500};
  static constexpr Milliseconds shortestSilence{400};
  // Loss surely above this (beyond the sampling error), over at least lossWindow and
  // minLossPackets, is read as congestion.
  static constexpr double highLoss = 0.10;
  static constexpr Milliseconds lossWindow{1000};
  static constexpr int minLossPackets = 40;

private:
  enum class Phase { startup, steady };
  void grow(Milliseconds now);
  void congested(double rate, Milliseconds now, double queueMs);
  void update(Milliseconds now);
  bool silent(Milliseconds now) const;
  void noteLoss(const LinkFeedback& feedback);
  void noteRoundTrip(Milliseconds at, double rttMs);

  struct LossSample {
    Milliseconds at;
    int expected;
    int lost;
  };

  CongestionSettings _settings;
  Phase _phase = Phase::startup;
  double _estimate;
  double _lossBound;
  int _reserved = 0;
  SendTarget _target;
  Milliseconds _lastGrowth;
  Milliseconds _lastFeedback;
  bool _heard = false;
  std::optional<double> _reportSpacing;  // ms, smoothed
  Milliseconds _lastDecrease{-100000};
  std::optional<double> _congestedRate;               // what the link carried when it last congested
  std::deque<std::pair<Milliseconds, double>> _rtts;  // for the smallest round trip of the window
  std::optional<double> _lastRtt;
  std::optional<double> _queueDelay;
  std::optional<double> _lastLoss;
  std::deque<LossSample> _losses;
  std::optional<double> _windowLoss;
  double _surelyLost = 0;  // the window's loss less its sampling error
  Milliseconds _lastLossCut{-100000};
  double _smallestRtt = 0;
  double _rttSpread = 0;  // smoothed difference between consecutive round trips
  std::optional<double> _received;
  std::optional<double> _lastReceived;  // the last report's, unsmoothed
  bool _rising = false;                 // the round trip rose report after report
  double _queueAtCheck = 0;             // the queue when it was last seen whether it drains
  Milliseconds _lastQueueCheck{-100000};
  bool _holding = false;  // congested: no growth until the queue has drained
  Milliseconds _lastFramerateChange{-100000};
};

}  // namespace quelma::media
