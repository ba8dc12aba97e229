#pragma once
// Virtual time for tests: nothing fires until the test advances the clock, and then every timer
// that falls due fires in due order with the clock standing at its due time. A 60 s wait costs
// microseconds and runs the same way every time.

#include <map>
#include <utility>

#include "app/base/clock.h"

namespace quelma {

class FakeClock final : public Clock {
public:
  explicit FakeClock(WallTime wallStart = WallTime(std::chrono::hours(24 * 365 * 56))) : _wallStart(wallStart) {}

  WallTime wallNow() const override { return _wallStart + std::chrono::duration_cast<WallTime::duration>(_elapsed); }
  MonotonicTime monotonicNow() const override { return MonotonicTime(_elapsed); }

  TimerId after(Duration delay, std::function<void()> callback) override;
  TimerId every(Duration period, std::function<void()> callback) override;
  void cancel(TimerId id) override;

  // Moves time forward by `by`, firing every timer due up to the new time, timers started by those
  // callbacks included.
  void advance(Duration by);
  // Fires the timers already due without moving time (what a zero-delay timer waits for).
  void runDue() { advance(Duration::zero()); }
  // Moves time to the next pending timer and fires it (and whatever else is due then). Returns
  // false when nothing is pending.
  bool advanceToNext();
  // Moves the wall clock alone, as when the user changes the system time.
  void shiftWall(Duration by) { _wallStart += std::chrono::duration_cast<WallTime::duration>(by); }

  std::size_t pendingTimers() const { return _timers.size(); }
  Duration elapsed() const { return _elapsed; }

private:
  struct Timer {
    std::function<void()> callback;
    Duration period{};  // zero for one-shot timers
  };
  // Ordered by due time, then by creation order, so timers due together fire as they were started.
  using Key = std::pair<Duration, TimerId>;

  TimerId add(Duration due, Duration period, std::function<void()> callback);

  WallTime _wallStart;
  Duration _elapsed{};
  TimerId _nextId = 1;
  std::map<Key, Timer> _timers;
  std::map<TimerId, Duration> _dueById;
};

}  // namespace quelma
