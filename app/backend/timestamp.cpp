#include "app/backend/timestamp.h"

#include <cctype>
#include <cstdio>

namespace quelma {

namespace {

class Cursor {
public:
  explicit Cursor(std::string_view text) : _text(text) {}
  bool done() const { return _at >= _text.size(); }
  char peek() const { return done() ? '\0' : _text[_at]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++_at;
    return true;
  }
  // Exactly `count` digits.
  std::optional<int> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (done() || !std::isdigit(static_cast<unsigned char>(peek()))) return std::nullopt;
      value = value * 10 + (_text[_at++] - '0');
    }
    return value;
  }
  std::optional<std::int64_t> fractionMicros() {
    std::int64_t micros = 0;
    int count = 0;
    while (!done() && std::isdigit(static_cast<unsigned char>(peek()))) {
      if (count < 6) micros = micros * 10 + (_text[_at] - '0');
      ++count;
      ++_at;
    }
    if (count == 0) return std::nullopt;
    for (int i = count; i < 6; ++i) micros *= 10;
    return micros;
  }

private:
  std::string_view _text;
  std::size_t _at = 0;
};

int daysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<WallTime> parseTimestamp(std::string_view text) {
  Cursor in(text);
  const auto year = in.digits(4);
  if (!year || !in.take('-')) return std::nullopt;
  const auto month = in.digits(2);
  if (!month || !in.take('-')) return std::nullopt;
  const auto day = in.digits(2);
  if (!day || !(in.take('T') || in.take('t') || in.take(' '))) return std::nullopt;
  const auto hour = in.digits(2);
  if (!hour || !in.take(':')) return std::nullopt;
  const auto minute = in.digits(2);
  if (!minute || !in.take(':')) return std::nullopt;
  const auto second = in.digits(2);
  if (!second) return std::nullopt;
  std::int64_t micros = 0;
  if (in.take('.')) {
    const auto fraction = in.fractionMicros();
    if (!fraction) return std::nullopt;
    micros = *fraction;
  }
  int offsetMinutes = 0;
  if (in.take('Z') || in.take('z')) {
  } else if (in.peek() == '+' || in.peek() == '-') {
    const int sign = in.peek() == '-' ? -1 : 1;
    in.take(in.peek());
    const auto hours = in.digits(2);
    if (!hours) return std::nullopt;
    int minutes = 0;
    if (!in.done()) {
      in.take(':');
      const auto parsed = in.digits(2);
      if (!parsed) return std::nullopt;
      minutes = *parsed;
    }
    if (*hours > 23 || minutes > 59) return std::nullopt;
    offsetMinutes = sign * (*hours * 60 + minutes);
  }
  if (!in.done()) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const sys_days date = year_month_day{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                       std::chrono::day(static_cast<unsigned>(*day))};
  const auto time =
      date + hours(*hour) + minutes(*minute) + seconds(*second) + microseconds(micros) - minutes(offsetMinutes);
  return time_point_cast<WallTime::duration>(time);
}

std::string formatTimestamp(WallTime time) {
  using namespace std::chrono;
  const auto micros = time_point_cast<microseconds>(time);
  const sys_days date = floor<days>(micros);
  const year_month_day ymd(date);
  const hh_mm_ss<microseconds> clock(micros - date);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06ldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<long>(clock.subseconds().count()));
  return text;
}

}  // namespace quelma
