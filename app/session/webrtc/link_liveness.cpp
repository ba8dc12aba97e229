#include "app/session/webrtc/link_liveness.h"

namespace quelma {

void LinkLiveness::start(std::function<std::uint64_t()> receivedPackets, std::function<void(bool)> onChange) {
  stop();
  _receivedPackets = std::move(receivedPackets);
  _onChange = std::move(onChange);
  _lastCount = _receivedPackets();
  _lastArrival = _clock.monotonicNow();
  _alive = true;
  _timer = ScopedTimer::every(_clock, _pollPeriod, [this] { poll(); });
}

void LinkLiveness::stop() {
  _timer.cancel();
  _receivedPackets = nullptr;
  _onChange = nullptr;
  _alive = true;
}

void LinkLiveness::poll() {
  if (!_receivedPackets) return;
  const std::uint64_t count = _receivedPackets();
  const MonotonicTime now = _clock.monotonicNow();
  if (count != _lastCount) {
    _lastCount = count;
    _lastArrival = now;
    if (!_alive) {
      _alive = true;
      if (auto onChange = _onChange) onChange(true);
    }
    return;
  }
  if (_alive && now - _lastArrival >= _silenceLimit) {
    _alive = false;
    if (auto onChange = _onChange) onChange(false);
  }
}

}  // namespace quelma
