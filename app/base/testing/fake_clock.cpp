#include "app/base/testing/fake_clock.h"

#include <algorithm>

namespace quelma {

TimerId FakeClock::add(Duration due, Duration period, std::function<void()> callback) {
  const TimerId id = _nextId++;
  _timers.emplace(Key{due, id}, Timer{std::move(callback), period});
  _dueById.emplace(id, due);
  return id;
}

TimerId FakeClock::after(Duration delay, std::function<void()> callback) {
  return add(_elapsed + std::max(delay, Duration::zero()), Duration::zero(), std::move(callback));
}

TimerId FakeClock::every(Duration period, std::function<void()> callback) {
  period = std::max<Duration>(period, std::chrono::milliseconds(1));
  return add(_elapsed + period, period, std::move(callback));
}

void FakeClock::cancel(TimerId id) {
  const auto found = _dueById.find(id);
  if (found == _dueById.end()) return;
  _timers.erase(Key{found->second, id});
  _dueById.erase(found);
}

void FakeClock::advance(Duration by) {
  const Duration target = _elapsed + std::max(by, Duration::zero());
  while (!_timers.empty() && _timers.begin()->first.first <= target) {
    auto node = _timers.extract(_timers.begin());
    const auto [due, id] = node.key();
    Timer timer = std::move(node.mapped());
    _elapsed = std::max(_elapsed, due);
    if (timer.period > Duration::zero()) {
      // Re-arm before running, so the callback can cancel its own periodic timer.
      const Duration next = due + timer.period;
      _dueById[id] = next;
      _timers.emplace(Key{next, id}, Timer{timer.callback, timer.period});
    } else {
      _dueById.erase(id);
    }
    timer.callback();
  }
  _elapsed = target;
}

bool FakeClock::advanceToNext() {
  if (_timers.empty()) return false;
  advance(_timers.begin()->first.first - _elapsed);
  return true;
}

}  // namespace quelma
