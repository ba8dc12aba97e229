#include "app/ui/theme/countdown_text.h"

#include <algorithm>

namespace quelma {

QString CountdownText::defaultFormat(std::chrono::seconds remaining) {
  return QStringLiteral("Expires in %1 s").arg(remaining.count());
}

QString CountdownText::minutesFormat(std::chrono::seconds remaining) {
  const auto total = remaining.count();
  return QStringLiteral("Expires in %1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

CountdownText::CountdownText(Clock& clock, Format format, QWidget* parent)
    : QLabel(parent), _clock(clock), _format(std::move(format)) {
  refresh();
}

void CountdownText::setDuration(std::chrono::seconds duration) {
  if (duration == _given) return;
  restart(duration);
}

void CountdownText::restart(std::chrono::seconds duration) {
  _given = duration;
  _remaining = std::max(duration, std::chrono::seconds(0));
  _ticker.cancel();
  if (_remaining > std::chrono::seconds(0)) {
    _ticker = ScopedTimer::every(_clock, std::chrono::seconds(1), [this] { tick(); });
  }
  refresh();
}

void CountdownText::tick() {
  _remaining = std::max(_remaining - std::chrono::seconds(1), std::chrono::seconds(0));
  if (_remaining == std::chrono::seconds(0)) _ticker.cancel();
  refresh();
}

void CountdownText::refresh() { setText(_format(_remaining)); }

}  // namespace quelma
