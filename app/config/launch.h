#pragma once
// Decisions taken once per launch: one-shot or not, the pre-1.0 store carried over.

#include <optional>
#include <string>
#include <vector>

#include "app/common/platform.h"
#include "app/config/app_config.h"

namespace quelma {

// True on the desktop when the arguments hold "--one-shot" exactly, or QUELMA_ONE_SHOT is "1".
bool isOneShotLaunch(const std::vector<std::string>& arguments, const Environment& environment,
                     QuelmaPlatform platform);

// Copies the pre-1.0 preference files (%APPDATA%\com.brantow\quelma) into the current folder
// (%APPDATA%\<company>\Quelma) once, on Windows and when not one-shot. Returns the report line, or
// nothing when nothing was copied. Throws std::filesystem::filesystem_error on a file-system failure.
std::optional<std::string> carryOverLegacyWindowsStore(const Environment& environment, bool oneShot,
                                                       QuelmaPlatform platform, const std::string& companyName);

}  // namespace quelma
