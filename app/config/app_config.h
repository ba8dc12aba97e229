#pragma once
// The application's configuration: build-time settings plus the environment of this launch.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quelma {

using Environment = std::map<std::string, std::string>;

// The settings a build carries (from config/dev.json at build time). A run may point them
// elsewhere with QUELMA_CONFIG, the path of a file of the same form.
struct BuildSettings {
  std::string backendUrl;
  std::string publishableKey;
  std::string webHost;
  // STUN servers to use when no TURN credentials can be had ("stun:host:port"); none by default.
  std::vector<std::string> stunServers = {};
  bool operator==(const BuildSettings&) const = default;

  static BuildSettings compiledIn();
  // Reads a settings file; nothing when it cannot be read or is not a JSON object. Unknown keys
  // are ignored; missing ones stay empty.
  static std::optional<BuildSettings> fromFile(const std::string& path, std::string* error = nullptr);
};

class AppConfig {
public:
  std::string backendUrl;
  std::string publishableKey;
  std::string webHost;
  std::vector<std::string> stunServers;
  std::string quelmaProfile;
  bool iceRelayOnly = false;

  static AppConfig fromEnvironment(const Environment& environment);
  static AppConfig fromSettings(const BuildSettings& settings, const Environment& environment);

  // Nothing when every required setting is there; otherwise the message to show.
  std::optional<std::string> validate() const;

  std::string authStorageKey() const;
  std::string relayOnlyKey() const;
  std::string unattendedKey() const;
  std::string unattendedViewOnlyKey() const;
  // The Wayland desktop portal's restore token: the person's grant to share this screen.
  std::string screenCastTokenKey() const;
  std::string turnCredentialsUrl() const;
  // The safety codes the person checked, per far device.
  std::string safetyCodesKey() const;
  // The viewer's monitor pick per computer viewed.
  std::string monitorChoicesKey() const;
  // This device's DTLS certificate, a file beside the preference store (one per profile).
  std::string certificateFileName() const;

private:
  std::string withProfile(const std::string& key) const;
};

// The current process environment as a map.
Environment processEnvironment();

}  // namespace quelma
