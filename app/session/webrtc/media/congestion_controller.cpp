#include "app/session/webrtc/media/congestion_controller.h"

#include <algorithm>
#include <cmath>

namespace quelma::media {

namespace {
// The smallest round trip is looked for over this long: long enough to have seen the link
// empty, short enough to follow a path that changed.
constexpr Milliseconds rttWindow{10000};
// Growth per second until the link first shows congestion, and after it, far from the rate that
// congested it; near that rate, a fixed step per second.
constexpr double startupGrowth = 1.5;
constexpr double steadyGrowth = 1.08;
constexpr double additiveStep = 80000;
// Close to the rate that congested the link, growth slows to a probe of this share of it a second
// (at least minProbeStep): a token bucket in front of the link shows no queue until it is empty,
// and growth that only stops at a queue empties it fast and then builds one at once. A slow probe
// empties it slowly, so the queue that follows builds slowly and is seen while short. Probing this
// far beyond the rate without congestion, the link has grown and the rate is forgotten.
constexpr double holdShare = 0.95;
constexpr double probeShare = 0.01;
constexpr double minProbeStep = 10000;
constexpr double forgetShare = 1.25;
// Round trips that rise report after report are a queue building, however short it still is:
// jitter does not rise steadily. So many reports in a row, rising by at least this much in all.
constexpr int risingReports = 3;
constexpr double risingMs = 20;
// Never grow beyond what the receiver gets by more than this: a still screen sends little, and an
// estimate it never tested is no estimate.
constexpr double untestedFactor = 1.2;
constexpr double untestedMargin = 150000;
// After a cut, what reached the receiver times this; with a long queue lower still, so that what
// is queued drains within about drainTime, but never below half: a queue that one burst built
// must not take the picture down to its floor.
constexpr double backoff = 0.85;
constexpr double drainTimeMs = 1000;
constexpr double deepestBackoff = 0.5;
constexpr double lowLoss = 0.02;
// The loss window reaches back this far at most for its packets (a still screen sends few).
constexpr Milliseconds lossHistory{5000};
// After a loss cut, the loss bound grows back by this much a second while the loss stays low.
constexpr double lossRecovery = 1.25;
// At most this much of the round trip's spread is put down to jitter: a queue that builds up
// spreads the round trips as well, and must still show.
constexpr double maxJitterMarginMs = 15;
constexpr Milliseconds framerateStep{1000};
}  // namespace

CongestionController::CongestionController(CongestionSettings settings, Milliseconds now)
    : _settings(settings), _estimate(std::clamp(settings.startBitrate, settings.minBitrate, settings.maxBitrate)),
      _lossBound(settings.maxBitrate), _lastGrowth(now), _lastFeedback(now) {
  _target.framerate = settings.maxFramerate;
  update(now);
}

void CongestionController::setReserved(int bitsPerSecond) { _reserved = std::max(0, bitsPerSecond); }

void CongestionController::onFeedback(const LinkFeedback& feedback) {
  grow(feedback.at);
  const Milliseconds since = feedback.at - _lastFeedback;
  const double seconds = std::clamp(since.count() / 1000.0, 0.0, 1.0);
  if (_heard && since > Milliseconds(0) && since < feedbackTimeout) {
    _reportSpacing = _reportSpacing ? 0.9 * *_reportSpacing + 0.1 * since.count() : since.count();
  }
  _heard = true;
  _lastFeedback = feedback.at;
  if (feedback.receivedBps && *feedback.receivedBps >= 0) {
    // The first report may cover an interval the receiver barely knew: no rate far beyond any we send.
    const double received = std::min<double>(*feedback.receivedBps, 2.0 * _settings.maxBitrate);
    _lastReceived = received;
    // Over about half a second, however often the receiver reports: a bucket in front of the
    // link lets bursts through faster than it carries on average.
    const double weight = std::clamp(seconds / 0.5, 0.1, 1.0);
    _received = _received ? (1 - weight) * *_received + weight * received : received;
  }
  if (feedback.rttMs && *feedback.rttMs >= 0) noteRoundTrip(feedback.at, *feedback.rttMs);
  noteLoss(feedback);
  const bool queueClear = !_queueDelay || *_queueDelay < clearQueueMs;
  if (_windowLoss) {
    const double loss = *_windowLoss;
    const double current = std::min(_estimate, _lossBound);
    if (_surelyLost > highLoss) {
      // Once per window: the next cut must not count the same lost packets again.
      if (feedback.at - _lastLossCut >= lossWindow) {
        _lossBound = std::max<double>(_settings.minBitrate, current * (1 - 0.5 * loss));
        _lastLossCut = feedback.at;
        _phase = Phase::steady;
      }
    } else if (loss < lowLoss || queueClear) {
      _lossBound = std::min<double>(_settings.maxBitrate, _lossBound * std::pow(lossRecovery, seconds));
    }
  }
  if (_queueDelay) {
    if (*_queueDelay > congestedQueueMs) {
      // Time for a cut to show before the next: the round trip without the queue, which drains anyway.
      const auto spacing = Milliseconds(static_cast<long long>(std::max(300.0, 1.5 * _smallestRtt)));
      // With a queue, the bottleneck delivers at its capacity: the last report's rate is that, where
      // the smoothed one may still hold a burst the bucket let through (but one report is noisy).
      const double smoothed = _received.value_or(_estimate);
      const double carried = std::clamp(_lastReceived.value_or(smoothed), 0.5 * smoothed, smoothed);
      if (!_holding) {
        congested(carried, feedback.at, *_queueDelay);
        _congestedRate = std::max<double>(carried, _settings.minBitrate);
        _queueAtCheck = *_queueDelay;
      } else if (feedback.at - _lastQueueCheck >= spacing) {
        // A queue that shrinks is draining: the last cut works, and cutting again on the queue it
        // left would take the rate far below the link. One that does not shrink needs another.
        if (*_queueDelay >= 0.9 * _queueAtCheck) congested(carried, feedback.at, *_queueDelay);
        _queueAtCheck = *_queueDelay;
        _lastQueueCheck = feedback.at;
      }
      _holding = true;
    } else if (*_queueDelay < clearQueueMs) {
      _holding = false;
    }
  }
  update(feedback.at);
}

void CongestionController::noteRoundTrip(Milliseconds at, double rttMs) {
  double recent = rttMs;
  if (!_rtts.empty()) {
    const auto& [previousAt, previous] = _rtts.back();
    _rttSpread = 0.8 * _rttSpread + 0.2 * std::abs(rttMs - previous);
    // One late report is jitter; a queue delays every report.
    if (at - previousAt <= Milliseconds(500)) recent = std::min(recent, previous);
  }
  _lastRtt = rttMs;
  _rtts.emplace_back(at, rttMs);
  while (!_rtts.empty() && at - _rtts.front().first > rttWindow) _rtts.pop_front();
  _smallestRtt = rttMs;
  for (const auto& [when, rtt] : _rtts) _smallestRtt = std::min(_smallestRtt, rtt);
  const double margin = std::min(maxJitterMarginMs, 2 * _rttSpread);
  _queueDelay = std::max(0.0, recent - _smallestRtt - margin);
  _rising = false;
  if (_rtts.size() >= static_cast<std::size_t>(risingReports)) {
    const auto first = _rtts.end() - risingReports;
    bool rising = true;
    for (auto it = first + 1; it != _rtts.end(); ++it) rising = rising && it->second > std::prev(it)->second;
    _rising = rising && rttMs - first->second >= risingMs;
  }
  // A steady rise is no jitter: none of it is taken off.
  if (_rising) _queueDelay = std::max(*_queueDelay, rttMs - _smallestRtt);
}

void CongestionController::noteLoss(const LinkFeedback& feedback) {
  if (feedback.lossFraction) _lastLoss = std::clamp(*feedback.lossFraction, 0.0, 1.0);
  if (feedback.packetsExpected && feedback.packetsLost && *feedback.packetsExpected > 0) {
    const int expected = *feedback.packetsExpected;
    _losses.push_back({feedback.at, expected, std::clamp(*feedback.packetsLost, 0, expected)});
  }
  while (!_losses.empty() && feedback.at - _losses.front().at > lossHistory) _losses.pop_front();
  long long expected = 0;
  long long lost = 0;
  for (auto it = _losses.rbegin(); it != _losses.rend(); ++it) {
    if (feedback.at - it->at >= lossWindow && expected >= minLossPackets) break;
    expected += it->expected;
    lost += it->lost;
  }
  if (expected >= minLossPackets) {
    const double n = static_cast<double>(expected);
    _windowLoss = static_cast<double>(lost) / n;
    // What the loss is at least, to one-sided 95 %: a few packets of a still screen lost at random
    // must not pass for heavy loss.
    _surelyLost = std::max(0.0, *_windowLoss - 1.65 * std::sqrt(*_windowLoss * (1 - *_windowLoss) / n));
  } else {
    _windowLoss.reset();
    _surelyLost = 0;
  }
}

void CongestionController::onTick(Milliseconds now) {
  grow(now);
  if (silent(now) && now - _lastDecrease >= Milliseconds(1000)) {
    // Nothing heard: the link may be swamped (reports lost with the rest) or gone. Halve every
    // second down to the floor; a report that comes back lets it grow again.
    if (!_congestedRate || _estimate > *_congestedRate) _congestedRate = _estimate;
    _estimate = std::max<double>(_settings.minBitrate, _estimate * 0.5);
    _lastDecrease = now;
  }
  update(now);
}

bool CongestionController::silent(Milliseconds now) const {
  // A receiver that reports every 100 ms and falls silent for 0.4 s is swamped (its
  // reports queue behind our video) sooner than one that reports every second; a report or two
  // may always be lost.
  Milliseconds limit = feedbackTimeout;
  if (_reportSpacing) {
    limit = std::clamp(Milliseconds(static_cast<long long>(4 * *_reportSpacing)), shortestSilence, feedbackTimeout);
  }
  return now - _lastFeedback > limit;
}

void CongestionController::grow(Milliseconds now) {
  const double seconds = std::min(1.0, std::max(0.0, (now - _lastGrowth).count() / 1000.0));
  _lastGrowth = now;
  if (_holding || _rising || silent(now)) return;
  // Loss with a queue: the link is full. Loss alone is the link's own and no reason to stop.
  const double loss = _windowLoss.value_or(0);
  if (_surelyLost > highLoss || (loss >= lowLoss && _queueDelay && *_queueDelay >= clearQueueMs)) return;
  double grown = _estimate;
  if (_phase == Phase::startup || (_congestedRate && _estimate < 0.5 * *_congestedRate)) {
    // Far below what the link carried before (after an outage, say): back quickly.
    grown *= std::pow(startupGrowth, seconds);
  } else if (_congestedRate && _estimate > forgetShare * *_congestedRate) {
    _congestedRate.reset();
    grown *= std::pow(steadyGrowth, seconds);
  } else if (_congestedRate && _estimate >= holdShare * *_congestedRate) {
    grown += std::max(minProbeStep, probeShare * *_congestedRate) * seconds;
  } else if (_congestedRate && _estimate > 0.9 * *_congestedRate) {
    grown = std::min(grown + additiveStep * seconds, std::max(_estimate, holdShare * *_congestedRate));
  } else {
    grown *= std::pow(steadyGrowth, seconds);
  }
  if (_received) grown = std::min(grown, std::max(_estimate, untestedFactor * *_received + untestedMargin));
  _estimate = std::clamp<double>(grown, _settings.minBitrate, _settings.maxBitrate);
}

void CongestionController::congested(double rate, Milliseconds now, double queueMs) {
  if (!_congestedRate) _congestedRate = rate;
  _lastQueueCheck = now;
  const double cut = std::clamp(1 - queueMs / drainTimeMs, deepestBackoff, backoff) * rate;
  _estimate = std::max<double>(_settings.minBitrate, std::min(_estimate, cut));
  _phase = Phase::steady;
  _lastDecrease = now;
}

void CongestionController::update(Milliseconds now) {
  const double allowed = std::min(_estimate, _lossBound) - _reserved;
  _target.bitrate = static_cast<int>(std::clamp<double>(allowed, _settings.minBitrate, _settings.maxBitrate));
  // At the floor and still congested, fewer pictures: each stays sharp and a change waits at most
  // one frame interval, where a smaller picture would blur text for good.
  const bool atFloor = _target.bitrate <= _settings.minBitrate;
  // Loss of a few percent never counts here: it is the link's own, and fewer pictures would not
  // make it lose less. Heavy loss at the floor does: the link cannot even carry that.
  const bool pressed = _holding || silent(now) || (atFloor && _surelyLost > highLoss);
  if (now - _lastFramerateChange < framerateStep) return;
  if (atFloor && pressed && _target.framerate > _settings.minFramerate) {
    _target.framerate = std::max(_settings.minFramerate, _target.framerate / 2);
    _lastFramerateChange = now;
  } else if (!pressed && _target.framerate < _settings.maxFramerate &&
             (_target.bitrate > 1.2 * _settings.minBitrate || (_received && *_received < 0.4 * _target.bitrate))) {
    // Room again, or the video does not even use what it may (a still screen): the frame rate is
    // not what holds it back.
    _target.framerate = std::min(_settings.maxFramerate, _target.framerate * 2);
    _lastFramerateChange = now;
  }
}

}  // namespace quelma::media
