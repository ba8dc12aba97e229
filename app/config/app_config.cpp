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

BuildSettings BuildSettings::compiledIn() {
  return BuildSettings{QUELMA_SETTING_BACKEND_URL, QUELMA_SETTING_PUBLISHABLE_KEY, QUELMA_SETTING_WEB_HOST};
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
  return BuildSettings{text_of("backendUrl"), text_of("publishableKey"), text_of("webHost")};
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

std::string AppConfig::relayOnlyKey() const { return withProfile("quelma.relayOnly"); }
std::string AppConfig::unattendedKey() const { return withProfile("quelma.unattended"); }
std::string AppConfig::unattendedViewOnlyKey() const { return withProfile("quelma.unattendedViewOnly"); }
std::string AppConfig::screenCastTokenKey() const { return withProfile("quelma.screenCastToken"); }

std::string AppConfig::turnCredentialsUrl() const {
  const QUrl base(QString::fromStdString(backendUrl));
  return base.resolved(QUrl(QStringLiteral("/functions/v1/turn-credentials"))).toString().toStdString();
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
