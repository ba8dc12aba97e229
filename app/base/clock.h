#pragma once
// The clock-and-timers seam. Logic code never reads the system clock or starts a QTimer itself:
// it is given a Clock, which is QtClock in the application and FakeClock in tests.

#include <chrono>
#include <cstdint>
#include <functional>

namespace quelma {

using Duration = std::chrono::steady_clock::duration;
using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using TimerId = std::uint64_t;

class Clock {
public:
  virtual ~Clock() = default;

  virtual WallTime wallNow() const = 0;
  virtual MonotonicTime monotonicNow() const = 0;

  // Runs the callback once, `delay` from now (a negative delay counts as zero). The callback always
  // runs from the event loop, never inside this call. Returns an id that is never 0.
  virtual TimerId after(Duration delay, std::function<void()> callback) = 0;
  // Runs the callback every `period` (at least 1 ms) until cancelled.
  virtual TimerId every(Duration period, std::function<void()> callback) = 0;
  // Stops a timer. Unknown, fired and already cancelled ids are ignored; a timer may cancel itself
  // or any other timer from its own callback.
  virtual void cancel(TimerId id) = 0;
};

// Owns one timer and cancels it when destroyed or replaced: the usual way to hold a pending timer.
class ScopedTimer {
public:
  ScopedTimer() = default;
  ScopedTimer(Clock& clock, TimerId id) : _clock(&clock), _id(id) {}
  ScopedTimer(ScopedTimer&& other) noexcept : _clock(other._clock), _id(other._id) { other._id = 0; }
  ScopedTimer& operator=(ScopedTimer&& other) noexcept {
    if (this != &other) {
      cancel();
      _clock = other._clock;
      _id = other._id;
      other._id = 0;
    }
    return *this;
  }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;
  ~ScopedTimer() { cancel(); }

  static ScopedTimer after(Clock& clock, Duration delay, std::function<void()> callback) {
    return ScopedTimer(clock, clock.after(delay, std::move(callback)));
  }
  static ScopedTimer every(Clock& clock, Duration period, std::function<void()> callback) {
    return ScopedTimer(clock, clock.every(period, std::move(callback)));
  }

  bool active() const { return _id != 0; }
  void cancel() {
    if (_id != 0 && _clock != nullptr) _clock->cancel(_id);
    _id = 0;
  }
  // Forgets the id without cancelling, for a one-shot timer whose callback has run.
  void release() { _id = 0; }

private:
  Clock* _clock = nullptr;
  TimerId _id = 0;
};

}  // namespace quelma
