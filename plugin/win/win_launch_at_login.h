#pragma once
// Launch at login: the string value "Quelma" under the current user's Run key, whose data is the
// running program's full path in double quotes (quoted so that a path with spaces cannot be read
// as another program followed by arguments).

#include <optional>
#include <string>

#include "plugin/core/platform_services.h"

namespace quelma::plugin {

inline constexpr const wchar_t* kRunKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kRunValueName = L"Quelma";

// True when a string value "Quelma" exists, wherever it points.
bool launchAtLoginEnabled();
// Writes or removes the value; removing a value that is not there succeeds.
std::optional<SystemError> setLaunchAtLoginEnabled(bool enabled);
// The running program's full path, or the system's error code.
std::optional<std::wstring> runningProgramPath(unsigned long* error);

}  // namespace quelma::plugin
