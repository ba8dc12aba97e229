#include "app/config/app_config.h"

#include <QProcessEnvironment>
#include <QUrl>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "app/config/build_settings.h"

namespace quelma {

namespace {

std::string lookup(const Environment& environment, const std::string& name) {
  const auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

}  // namespace

// Only STUN addresses: a relay needs credentials, which come from the credential function.
static std::vector<std::string> stunServersOf(const std::vector<std::string>& urls) {
  std::vector<std::string> kept;
  for (const auto& url : urls) {
    if (url.starts_with("stun:") || url.starts_with("stuns:")) kept.push_back(url);
  }
  return kept;
}

BuildSettings BuildSettings::compiledIn() {
  std::vector<std::string> stun;
  std::istringstream words(QUELMA_SETTING_STUN_SERVERS);
  for (std::string url; words >> url;) stun.push_back(url);
  return BuildSettings{QUELMA_SETTING_BACKEND_URL, QUELMA_SETTING_PUBLISHABLE_KEY, QUELMA_SETTING_WEB_HOST,
                       stunServersOf(stun)};
}

std::optional<BuildSettings> BuildSettings::fromFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = "cannot open " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << file.rdbuf();
  const auto json = nlohmann::json::parse(text.str(), nullptr, false, true);
  if (json.is_discarded() || !json.is_object()) {
    if (error) *error = path + " is not a JSON object";
    return std::nullopt;
  }
  auto text_of = [&](const char* key) {
    const auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  std::vector<std::string> stun;
  if (const auto found = json.find("stunServers"); found != json.end() && found->is_array()) {
    for (const auto& url : *found) {
      if (url.is_string()) stun.push_back(url.get<std::string>());
    }
  }
  return BuildSettings{text_of("backendUrl"), text_of("publishableKey"), text_of("webHost"), stunServersOf(stun)};
}

AppConfig AppConfig::fromEnvironment(const Environment& environment) {
  BuildSettings settings = BuildSettings::compiledIn();
  const std::string overridePath = lookup(environment, "QUELMA_CONFIG");
  if (!overridePath.empty()) {
    // An unreadable override leaves every setting empty, so validation names what is missing
    // instead of silently running against the compiled-in backend.
    settings = BuildSettings::fromFile(overridePath).value_or(BuildSettings{});
  }
  return fromSettings(settings, environment);
}

AppConfig AppConfig::fromSettings(const BuildSettings& settings, const Environment& environment) {
  AppConfig config;
  config.backendUrl = settings.backendUrl;
  config.publishableKey = settings.publishableKey;
  config.webHost = settings.webHost;
  config.stunServers = settings.stunServers;
  config.quelmaProfile = lookup(environment, "QUELMA_PROFILE");
  config.iceRelayOnly = lookup(environment, "QUELMA_ICE_RELAY_ONLY") == "1";
  return config;
}

std::optional<std::string> AppConfig::validate() const {
  std::vector<std::string> missing;
  if (backendUrl.empty()) missing.push_back("backendUrl");
  if (publishableKey.empty()) missing.push_back("publishableKey");
  if (missing.empty()) return std::nullopt;
  std::string message = "Missing ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) message += ", ";
    message += missing[i];
  }
  message +=
      ". Build with the build-time definitions file config/dev.json: create it by copying "
      "config/dev.example.json and filling in your backend's address and publishable key.";
  return message;
}

std::string AppConfig::withProfile(const std::string& key) const {
  return quelmaProfile.empty() ? key : key + "-" + quelmaProfile;
}

std::string AppConfig::authStorageKey() const {
  const std::string host = QUrl(QString::fromStdString(backendUrl)).host().toStdString();
  const std::string firstLabel = host.substr(0, host.find('.'));
  return withProfile("sb-" + firstLabel + "-auth-token");
}

std::string AppConfig::safetyCodesKey() const { return withProfile("quelma.safetyCodes"); }

std::string AppConfig::monitorChoicesKey() const { return withProfile("quelma.monitorChoices"); }

std::string AppConfig::certificateFileName() const {
  // The profile names a file here: anything but letters, digits, "-" and "_" becomes "_".
  std::string profile = quelmaProfile;
  for (char& c : profile) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return (profile.empty() ? std::string("dtls_certificate") : "dtls_certificate-" + profile) + ".pem";
}

std::string AppConfig::relayOnlyKey() const { return withProfile("quelma.relayOnly"); }
std::string AppConfig::unattendedKey() const { return withProfile("quelma.unattended"); }
std::string AppConfig::unattendedViewOnlyKey() const { return withProfile("quelma.unattendedViewOnly"); }
std::string AppConfig::screenCastTokenKey() const { return withProfile("quelma.screenCastToken"); }

std::string AppConfig::turnCredentialsUrl() const {
  // Appended as the backend client appends its paths, so a backend under a path prefix keeps it.
  std::string base = backendUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/functions/v1/turn-credentials";
}

Environment processEnvironment() {
  Environment environment;
  const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
  for (const QString& name : system.keys()) {
    environment[name.toStdString()] = system.value(name).toStdString();
  }
  return environment;
}

}  // namespace quelma
