#include "app/session/files/file_pacer.h"

#include <algorithm>
#include <cmath>

namespace quelma {

namespace {

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Past this the bucket no longer holds anything back.
constexpr double ceilingBps = 1e11;

}  // namespace

void FilePacer::update(MonotonicTime now, const std::optional<LinkShare>& share) {
  if (!share) {
    _rate.reset();
    _lastCut.reset();
    return;
  }
  const double left = std::max(floorBps, share->estimateBps * (1 - marginFraction) - share->videoTargetBps);
  const double queue = share->queueDelayMs.value_or(0);
  if (!_rate) {
    // Unpaced until the link shows a queue: a clear link owes the video nothing.
    if (!share->queueDelayMs || queue <= congestedQueueMs) return;
    _rate = std::max(left, 0.5 * sentBps(now));
    _tokens = 0;
    _refilled = now;
    _grown = now;
    _lastCut = now;
    _limited = false;
    return;
  }
  refill(now);
  if (queue > congestedQueueMs) {
    if (!_lastCut || now - *_lastCut >= cutSpacing) {
      _rate = std::max(left, 0.5 * std::min(*_rate, std::max(sentBps(now), floorBps)));
      _lastCut = now;
      _tokens = std::min(_tokens, 0.0);
    }
    _grown = now;
    _limited = false;
  } else if (queue < clearQueueMs && _limited) {
    const double factor = std::pow(growthPerSecond, seconds(now - _grown));
    _rate = std::min(ceilingBps, std::max(left, *_rate * factor));
    _grown = now;
    _limited = false;
  } else {
    // Growth counts only the time the rate held files back on a clear link.
    _grown = now;
    _limited = false;
    _rate = std::max(left, *_rate);
  }
}

Duration FilePacer::wait(MonotonicTime now) {
  if (!_rate) return Duration::zero();
  refill(now);
  if (_tokens >= 0) return Duration::zero();
  _limited = true;
  const double secondsToPay = -_tokens * 8 / *_rate;
  return std::max<Duration>(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(secondsToPay)),
                            std::chrono::milliseconds(1));
}

void FilePacer::sent(MonotonicTime now, std::uint64_t bytes) {
  _sent.emplace_back(now, bytes);
  while (now - _sent.front().first > sentWindow) _sent.pop_front();
  if (!_rate) return;
  refill(now);
  _tokens -= static_cast<double>(bytes);
}

void FilePacer::refill(MonotonicTime now) {
  if (!_rate) return;
  if (now > _refilled) _tokens = std::min(capacity(), _tokens + *_rate / 8 * seconds(now - _refilled));
  _refilled = now;
}

double FilePacer::capacity() const { return std::max(burstFloorBytes, _rate.value_or(0) / 8 * seconds(burst)); }

double FilePacer::sentBps(MonotonicTime now) {
  while (!_sent.empty() && now - _sent.front().first > sentWindow) _sent.pop_front();
  double bytes = 0;
  for (const auto& [at, count] : _sent) bytes += static_cast<double>(count);
  return bytes * 8 / seconds(sentWindow);
}

}  // namespace quelma
