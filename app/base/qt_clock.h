#pragma once
// The live clock: system clocks and QTimer on the thread that owns the QtClock (the main thread).

#include <QObject>
#include <memory>
#include <unordered_map>

#include "app/base/clock.h"

class QTimer;

namespace quelma {

class QtClock final : public Clock {
public:
  QtClock();
  ~QtClock() override;

  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }

  TimerId after(Duration delay, std::function<void()> callback) override;
  TimerId every(Duration period, std::function<void()> callback) override;
  void cancel(TimerId id) override;

  std::size_t pendingTimers() const { return _timers.size(); }

private:
  TimerId start(Duration interval, bool periodic, std::function<void()> callback);

  QObject _context;
  TimerId _nextId = 1;
  std::unordered_map<TimerId, QTimer*> _timers;
};

}  // namespace quelma
