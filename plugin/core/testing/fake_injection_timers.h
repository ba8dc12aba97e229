#pragma once
// Virtual time for the injection engine: timers fire only when the test advances the clock.

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "plugin/core/injection_engine.h"

namespace quelma::plugin::testing {

struct FakeTime {
  InjectionTimers::TimePoint now{std::chrono::hours(1)};
  std::uint64_t nextId = 1;
  std::map<std::pair<InjectionTimers::TimePoint, std::uint64_t>, std::function<void()>> timers;

  void advance(std::chrono::nanoseconds by) {
    const auto until = now + by;
    while (!timers.empty() && timers.begin()->first.first <= until) {
      auto node = timers.extract(timers.begin());
      now = node.key().first;
      node.mapped()();
    }
    now = until;
  }
};

class FakeInjectionTimers final : public InjectionTimers {
public:
  explicit FakeInjectionTimers(std::shared_ptr<FakeTime> time) : _time(std::move(time)) {}

  TimePoint now() override { return _time->now; }
  std::uint64_t postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override {
    const auto id = _time->nextId++;
    const auto due = _time->now + (delay.count() < 0 ? std::chrono::nanoseconds(0) : delay);
    _time->timers.emplace(std::make_pair(due, id), std::move(task));
    return id;
  }
  bool cancel(std::uint64_t id) override {
    for (auto it = _time->timers.begin(); it != _time->timers.end(); ++it) {
      if (it->first.second == id) {
        _time->timers.erase(it);
        return true;
      }
    }
    return false;
  }

private:
  std::shared_ptr<FakeTime> _time;
};

}  // namespace quelma::plugin::testing
