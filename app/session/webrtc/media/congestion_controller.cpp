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
// Never grow beyond what the receiver gets by more than this: a still screen sends little, and an
// estimate it never tested is no estimate.
constexpr double untestedFactor = 1.5;
constexpr double untestedMargin = 300000;
// After a cut, what reached the receiver times this (lower when the queue is long: it must drain).
constexpr double backoff = 0.85;
constexpr double drainBackoff = 0.7;
constexpr double highLoss = 0.10;
constexpr double lowLoss = 0.02;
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
  _lastFeedback = feedback.at;
  if (feedback.receivedBps && *feedback.receivedBps >= 0) {
    _received = _received ? 0.5 * *_received + 0.5 * *feedback.receivedBps : *feedback.receivedBps;
  }
  if (feedback.rttMs && *feedback.rttMs >= 0) {
    _lastRtt = *feedback.rttMs;
    _rtts.emplace_back(feedback.at, *feedback.rttMs);
    while (!_rtts.empty() && feedback.at - _rtts.front().first > rttWindow) _rtts.pop_front();
    double smallest = *feedback.rttMs;
    for (const auto& [at, rtt] : _rtts) smallest = std::min(smallest, rtt);
    const double queue = *feedback.rttMs - smallest;
    // Lightly smoothed: a report comes every few hundred milliseconds, and a cut must not wait.
    _queueDelay = _queueDelay ? 0.3 * *_queueDelay + 0.7 * queue : queue;
  }
  if (feedback.lossFraction) {
    const double loss = std::clamp(*feedback.lossFraction, 0.0, 1.0);
    _lastLoss = loss;
    const double current = std::min(_estimate, _lossBound);
    if (loss > highLoss) {
      _lossBound = std::max<double>(_settings.minBitrate, current * (1 - 0.5 * loss));
      _phase = Phase::steady;
    } else if (loss < lowLoss) {
      _lossBound = std::min<double>(_settings.maxBitrate, std::max(_lossBound, current) * 1.05);
    }
  }
  if (_queueDelay) {
    if (*_queueDelay > congestedQueueMs) {
      const auto spacing = Milliseconds(static_cast<long long>(std::max(300.0, _lastRtt.value_or(0))));
      if (feedback.at - _lastDecrease >= spacing) {
        congested(_received.value_or(_estimate), feedback.at, *_queueDelay > 3 * congestedQueueMs);
      }
      _holding = true;
    } else if (*_queueDelay < clearQueueMs) {
      _holding = false;
    }
  }
  update(feedback.at);
}

void CongestionController::onTick(Milliseconds now) {
  grow(now);
  if (now - _lastFeedback > feedbackTimeout && now - _lastDecrease >= Milliseconds(1000)) {
    // Nothing heard: the link may be swamped (reports lost with the rest) or gone. Halve every
    // second down to the floor; a report that comes back lets it grow again.
    if (!_congestedRate || _estimate > *_congestedRate) _congestedRate = _estimate;
    _estimate = std::max<double>(_settings.minBitrate, _estimate * 0.5);
    _lastDecrease = now;
  }
  update(now);
}

void CongestionController::grow(Milliseconds now) {
  const double seconds = std::min(1.0, std::max(0.0, (now - _lastGrowth).count() / 1000.0));
  _lastGrowth = now;
  if (_holding || now - _lastFeedback > feedbackTimeout) return;
  if (_lastLoss && *_lastLoss >= lowLoss && _lossBound <= _estimate) return;
  double grown = _estimate;
  if (_phase == Phase::startup || (_congestedRate && _estimate < 0.5 * *_congestedRate)) {
    // Far below what the link carried before (after an outage, say): back quickly.
    grown *= std::pow(startupGrowth, seconds);
  } else if (_congestedRate && _estimate > 0.9 * *_congestedRate) {
    grown += additiveStep * seconds;
  } else {
    grown *= std::pow(steadyGrowth, seconds);
  }
  if (_received) grown = std::min(grown, std::max(_estimate, untestedFactor * *_received + untestedMargin));
  _estimate = std::clamp<double>(grown, _settings.minBitrate, _settings.maxBitrate);
}

void CongestionController::congested(double rate, Milliseconds now, bool drain) {
  _congestedRate = rate;
  const double cut = (drain ? drainBackoff : backoff) * rate;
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
  const bool pressed = _holding || now - _lastFeedback > feedbackTimeout || (_lastLoss && *_lastLoss > highLoss);
  if (now - _lastFramerateChange < framerateStep) return;
  if (atFloor && pressed && _target.framerate > _settings.minFramerate) {
    _target.framerate = std::max(_settings.minFramerate, _target.framerate / 2);
    _lastFramerateChange = now;
  } else if (!pressed && _target.bitrate > 1.5 * _settings.minBitrate && _target.framerate < _settings.maxFramerate) {
    _target.framerate = std::min(_settings.maxFramerate, _target.framerate * 2);
    _lastFramerateChange = now;
  }
}

}  // namespace quelma::media
