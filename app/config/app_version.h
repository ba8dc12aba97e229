#pragma once
// The application's version and build number, as the update check and the about card read them.

#include <cstdint>
#include <optional>
#include <string>

namespace quelma {

struct AppBuild {
  std::string version;
  std::int64_t build = 0;
  bool operator==(const AppBuild&) const = default;

  // "1.3.3 (build 11)", or "Build 11" without a version.
  std::string label() const;
};

// "1.3.3 (11)" when the build number is set and differs from the version; the version alone
// otherwise; nothing when neither is known.
std::optional<std::string> readAppVersion(const std::string& version, const std::string& buildNumber);
std::optional<AppBuild> readAppBuild(const std::string& version, const std::string& buildNumber);

// The same for this build.
std::optional<std::string> readAppVersion();
std::optional<AppBuild> readAppBuild();

}  // namespace quelma
