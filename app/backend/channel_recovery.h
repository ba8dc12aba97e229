#pragma once
// The re-subscribe timer shared by the row watches and the signaling channel: after each failure the
// channel is recreated after a delay that starts at 1 second and doubles up to 30 seconds; a
// successful subscription brings it back to 1 second.

#include <functional>

#include "app/base/clock.h"

namespace quelma {

class ChannelRecovery {
public:
  ChannelRecovery(Clock& clock, std::function<void()> reconnect, Duration initialDelay = std::chrono::seconds(1),
                  Duration ceiling = std::chrono::seconds(30));

  // Starts (or restarts) the one-shot timer with the current delay. When it fires, the delay for the
  // next time doubles (at most the ceiling) and the reconnect action runs. Nothing once disposed.
  void scheduleReconnect();
  // Cancels a pending timer; the next delay is the initial one again.
  void reset();
  // Cancels a pending timer for good.
  void dispose();

  Duration currentDelay() const { return _delay; }
  bool isPending() const { return _timer.active(); }
  bool isDisposed() const { return _disposed; }

private:
  Clock& _clock;
  std::function<void()> _reconnect;
  Duration _initial;
  Duration _ceiling;
  Duration _delay;
  ScopedTimer _timer;
  bool _disposed = false;
};

}  // namespace quelma
