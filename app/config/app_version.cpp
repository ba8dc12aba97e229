#include "app/config/app_version.h"

#include <QString>

#include "app/config/build_settings.h"

namespace quelma {

namespace {

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

}  // namespace

std::string AppBuild::label() const {
  if (!version.empty()) return version + " (build " + std::to_string(build) + ")";
  return "Build " + std::to_string(build);
}

std::optional<std::string> readAppVersion(const std::string& version, const std::string& buildNumber) {
  if (version.empty() && buildNumber.empty()) return std::nullopt;
  if (!buildNumber.empty() && buildNumber != version) return version + " (" + buildNumber + ")";
  return version;
}

std::optional<AppBuild> readAppBuild(const std::string& version, const std::string& buildNumber) {
  bool ok = false;
  const qlonglong build = QString::fromStdString(trimmed(buildNumber)).toLongLong(&ok);
  if (!ok || build < 0) return std::nullopt;
  return AppBuild{trimmed(version), build};
}

std::optional<std::string> readAppVersion() { return readAppVersion(QUELMA_VERSION, QUELMA_BUILD_NUMBER); }
std::optional<AppBuild> readAppBuild() { return readAppBuild(QUELMA_VERSION, QUELMA_BUILD_NUMBER); }

}  // namespace quelma
