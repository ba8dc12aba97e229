#include "app/base/qt_clock.h"

#include <QTimer>
#include <algorithm>

namespace quelma {

QtClock::QtClock() = default;

QtClock::~QtClock() {
  for (auto& [id, timer] : _timers) delete timer;
}

TimerId QtClock::after(Duration delay, std::function<void()> callback) {
  return start(delay, false, std::move(callback));
}

TimerId QtClock::every(Duration period, std::function<void()> callback) {
  return start(std::max<Duration>(period, std::chrono::milliseconds(1)), true, std::move(callback));
}

TimerId QtClock::start(Duration interval, bool periodic, std::function<void()> callback) {
  const TimerId id = _nextId++;
  auto* timer = new QTimer(&_context);
  // Round up so a timer never fires before its delay; short delays (pointer rate limits, ping
  // probes) need the precise timer, coarse ones may be batched by the system.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(interval, Duration::zero())).count();
  timer->setTimerType(milliseconds < 2000 ? Qt::PreciseTimer : Qt::CoarseTimer);
  timer->setSingleShot(!periodic);
  timer->setInterval(static_cast<int>(std::min<long long>(milliseconds, INT32_MAX)));
  QObject::connect(timer, &QTimer::timeout, &_context, [this, id, periodic, callback = std::move(callback)] {
    if (!periodic) {
      const auto found = _timers.find(id);
      if (found == _timers.end()) return;
      found->second->deleteLater();
      _timers.erase(found);
    }
    // Copy first: a periodic callback may cancel its own timer, which frees the lambda.
    auto run = callback;
    run();
  });
  _timers.emplace(id, timer);
  timer->start();
  return id;
}

void QtClock::cancel(TimerId id) {
  const auto found = _timers.find(id);
  if (found == _timers.end()) return;
  found->second->stop();
  found->second->deleteLater();
  _timers.erase(found);
}

}  // namespace quelma
