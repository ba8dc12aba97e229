#include "app/config/launch.h"

#include <algorithm>
#include <filesystem>

namespace quelma {

namespace fs = std::filesystem;

namespace {

std::string lookup(const Environment& environment, const char* name) {
  const auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

// Paths cross as UTF-8 text, whatever the system's own path encoding.
fs::path pathFromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

bool isOneShotLaunch(const std::vector<std::string>& arguments, const Environment& environment,
                     QuelmaPlatform platform) {
  if (!takesDesktopBranch(platform)) return false;
  if (std::find(arguments.begin(), arguments.end(), "--one-shot") != arguments.end()) return true;
  return lookup(environment, "QUELMA_ONE_SHOT") == "1";
}

std::optional<std::string> carryOverLegacyWindowsStore(const Environment& environment, bool oneShot,
                                                       QuelmaPlatform platform, const std::string& companyName) {
  if (platform != QuelmaPlatform::windows || oneShot) return std::nullopt;
  const std::string appData = lookup(environment, "APPDATA");
  if (appData.empty()) return std::nullopt;
  const fs::path root = pathFromUtf8(appData);
  const fs::path oldDirectory = root / "com.brantow" / "quelma";
  const fs::path newDirectory = root / pathFromUtf8(companyName) / "Quelma";
  if (fs::exists(newDirectory / "shared_preferences.json") || !fs::exists(oldDirectory / "shared_preferences.json")) {
    return std::nullopt;
  }
  fs::create_directories(newDirectory);
  std::vector<std::string> copied;
  for (const fs::directory_entry& entry : fs::directory_iterator(oldDirectory)) {
    if (!entry.is_regular_file()) continue;
    const fs::path target = newDirectory / entry.path().filename();
    if (fs::exists(target)) continue;
    fs::copy_file(entry.path(), target, fs::copy_options::none);
    copied.push_back(utf8(entry.path().filename()));
  }
  std::sort(copied.begin(), copied.end());
  std::string names;
  for (const std::string& name : copied) names += (names.empty() ? "" : ", ") + name;
  return "carried " + names + " over from " + utf8(oldDirectory) + " to " + utf8(newDirectory);
}

}  // namespace quelma
