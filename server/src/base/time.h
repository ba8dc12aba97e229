#pragma once
// Wall-clock times as the wire writes them (RFC 3339 in UTC).

#include <chrono>
#include <cstdint>
#include <string>

namespace quelma::server {

using SystemTime = std::chrono::system_clock::time_point;

// RFC 3339 in UTC: "2026-03-01T12:00:05.123456Z" (microseconds) or with milliseconds.
std::string isoMicros(SystemTime time);
std::string isoMillis(SystemTime time);

std::int64_t unixSeconds(SystemTime time);

}  // namespace quelma::server
