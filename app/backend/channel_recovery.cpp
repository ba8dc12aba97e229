#include "app/backend/channel_recovery.h"

namespace quelma {

ChannelRecovery::ChannelRecovery(Clock& clock, std::function<void()> reconnect, Duration initialDelay, Duration ceiling)
    : _clock(clock), _reconnect(std::move(reconnect)), _initial(initialDelay), _ceiling(ceiling), _delay(initialDelay) {
}

void ChannelRecovery::scheduleReconnect() {
  if (_disposed) return;
  _timer = ScopedTimer::after(_clock, _delay, [this] {
    _timer.release();
    _delay = _delay * 2 <= _ceiling ? _delay * 2 : _ceiling;
    if (_reconnect) _reconnect();
  });
}

void ChannelRecovery::reset() {
  _timer.cancel();
  _delay = _initial;
}

void ChannelRecovery::dispose() {
  _disposed = true;
  _timer.cancel();
}

}  // namespace quelma
