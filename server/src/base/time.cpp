#include "server/src/base/time.h"

#include <cstdio>
#include <ctime>

namespace quelma::server {
namespace {

std::string format(SystemTime time, bool micros) {
  const auto since = time.time_since_epoch();
  const auto total = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  std::int64_t seconds = total / 1'000'000;
  std::int64_t fraction = total % 1'000'000;
  if (fraction < 0) {
    fraction += 1'000'000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[64];
  if (micros) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(fraction));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(fraction / 1000));
  }
  return buffer;
}

}  // namespace

std::string isoMicros(SystemTime time) { return format(time, true); }
std::string isoMillis(SystemTime time) { return format(time, false); }

std::int64_t unixSeconds(SystemTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace quelma::server
