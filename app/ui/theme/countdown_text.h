#pragma once
// A remaining time that drops by one second every second, never below zero. It stops at zero and
// starts again from a new duration whenever it is given a different one. Ticks come from the
// application's clock, so tests drive them with a fake one.

#include <QLabel>
#include <chrono>
#include <functional>

#include "app/base/clock.h"

namespace quelma {

class CountdownText : public QLabel {
public:
  using Format = std::function<QString(std::chrono::seconds remaining)>;

  // "Expires in " + whole seconds + " s".
  static QString defaultFormat(std::chrono::seconds remaining);
  // "Expires in " + minutes + ":" + two-digit seconds.
  static QString minutesFormat(std::chrono::seconds remaining);

  explicit CountdownText(Clock& clock, Format format = &CountdownText::defaultFormat, QWidget* parent = nullptr);

  // Restarts only when `duration` differs from the one given last.
  void setDuration(std::chrono::seconds duration);
  // Restarts from `duration` in any case (a new request with the same time left).
  void restart(std::chrono::seconds duration);

  std::chrono::seconds remaining() const { return _remaining; }

private:
  void tick();
  void refresh();

  Clock& _clock;
  Format _format;
  std::chrono::seconds _given{-1};
  std::chrono::seconds _remaining{0};
  ScopedTimer _ticker;
};

}  // namespace quelma
