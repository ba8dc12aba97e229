#pragma once
// Timestamps as the backend writes them in JSON: ISO 8601 / RFC 3339 texts such as
// "2026-03-01T12:00:05.118123+00:00" or "2026-03-01T12:00:05Z".

#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"

namespace quelma {

// A date and time with an optional fraction (any number of digits, kept to the microsecond) and an
// optional zone ("Z", "+hh", "+hhmm", "+hh:mm"; none means UTC). "T" or one blank separates date and
// time. Anything else, or a date or time out of range, gives nothing.
std::optional<WallTime> parseTimestamp(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS.ffffffZ", for tests and logs.
std::string formatTimestamp(WallTime time);

}  // namespace quelma
