#pragma once
// appLog: the application's one diagnostic log. Debug builds write each line, with the time, to
// standard error; release builds write nothing. Never pass it a secret: no SDP, candidates,
// passwords, tokens or credentials.

#include <functional>
#include <string>
#include <string_view>

class QString;

namespace quelma {

void appLog(std::string_view line);
void appLog(const QString& line);
inline void appLog(const char* line) { appLog(std::string_view(line)); }
inline void appLog(const std::string& line) { appLog(std::string_view(line)); }

// Replaces where lines go (tests collect them); returns the previous sink. An empty sink restores
// the build's default.
using LogSink = std::function<void(std::string_view line)>;
LogSink setAppLogSink(LogSink sink);

}  // namespace quelma
