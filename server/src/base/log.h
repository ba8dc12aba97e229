#pragma once
// The server's diagnostic log: one line per event to standard error, never a secret.

#include <string_view>

namespace quelma::server {

enum class LogLevel { debug, info, warning, error };

// One diagnostic line to standard error, prefixed with the time and the level. Callers never pass
// secrets, tokens, codes or passwords: lines may be collected by whoever runs the server.
void logLine(LogLevel level, std::string_view text);

void setMinimumLogLevel(LogLevel level);

inline void logInfo(std::string_view text) { logLine(LogLevel::info, text); }
inline void logWarning(std::string_view text) { logLine(LogLevel::warning, text); }
inline void logError(std::string_view text) { logLine(LogLevel::error, text); }
inline void logDebug(std::string_view text) { logLine(LogLevel::debug, text); }

}  // namespace quelma::server
