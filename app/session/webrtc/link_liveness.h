#pragma once
// Tells a live link from a silent one by the packets that arrive from the far side. WebRTC's own
// connection state stays "connected" long after a peer vanished without closing (no ICE consent
// checks in our stack), so the bridge reports "disconnected" itself once nothing has arrived for
// `silenceLimit`, and "connected" again as soon as traffic resumes. The binding keeps even an idle
// link talking (RTCP reports about every second each way), so the limit spans several missed
// reports rather than the gaps of a quiet but healthy session.

#include <cstdint>
#include <functional>

#include "app/base/clock.h"

namespace quelma {

class LinkLiveness {
public:
  LinkLiveness(Clock& clock, Duration pollPeriod, Duration silenceLimit)
      : _clock(clock), _pollPeriod(pollPeriod), _silenceLimit(silenceLimit) {}

  // Starts watching (the link counts as alive now); `onChange` gets false when the link falls
  // silent and true when traffic comes back.
  void start(std::function<std::uint64_t()> receivedPackets, std::function<void(bool alive)> onChange);
  void stop();
  bool running() const { return _timer.active(); }
  bool alive() const { return _alive; }

private:
  void poll();

  Clock& _clock;
  Duration _pollPeriod;
  Duration _silenceLimit;
  std::function<std::uint64_t()> _receivedPackets;
  std::function<void(bool)> _onChange;
  ScopedTimer _timer;
  std::uint64_t _lastCount = 0;
  MonotonicTime _lastArrival{};
  bool _alive = true;
};

}  // namespace quelma
