#include "app/config/app_config.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <fstream>

namespace quelma {
namespace {

const BuildSettings hosted{"https://abcdefgh.example.co", "pk_live_123", "quelma.example"};

TEST(AppConfig, ProfileSuffixesEveryStoredKey) {
  struct Case {
    const char* name;
    Environment environment;
    std::string suffix;
  };
  const Case cases[] = {
      {"unset", {}, ""},
      {"empty", {{"QUELMA_PROFILE", ""}}, ""},
      {"b", {{"QUELMA_PROFILE", "b"}}, "-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppConfig config = AppConfig::fromSettings(hosted, c.environment);
    EXPECT_EQ(config.authStorageKey(), "sb-abcdefgh-auth-token" + c.suffix);
    EXPECT_EQ(config.relayOnlyKey(), "quelma.relayOnly" + c.suffix);
    EXPECT_EQ(config.unattendedKey(), "quelma.unattended" + c.suffix);
    EXPECT_EQ(config.unattendedViewOnlyKey(), "quelma.unattendedViewOnly" + c.suffix);
  }
}

TEST(AppConfig, RelayOnlyIsForcedOnlyByTheExactTextOne) {
  for (const auto& [value, expected] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"true", false}, {"", false}, {"01", false}, {" 1", false}}) {
    EXPECT_EQ(AppConfig::fromSettings(hosted, {{"QUELMA_ICE_RELAY_ONLY", value}}).iceRelayOnly, expected) << value;
  }
}

TEST(AppConfig, TurnCredentialsUrlIsResolvedAgainstTheBackend) {
  EXPECT_EQ(AppConfig::fromSettings(hosted, {}).turnCredentialsUrl(),
            "https://abcdefgh.example.co/functions/v1/turn-credentials");
  const BuildSettings local{"http://127.0.0.1:54321/", "key", ""};
  EXPECT_EQ(AppConfig::fromSettings(local, {}).turnCredentialsUrl(),
            "http://127.0.0.1:54321/functions/v1/turn-credentials");
  // A backend under a path prefix keeps it.
  const BuildSettings prefixed{"https://example.co/quelma/", "key", ""};
  EXPECT_EQ(AppConfig::fromSettings(prefixed, {}).turnCredentialsUrl(),
            "https://example.co/quelma/functions/v1/turn-credentials");
}

TEST(AppConfig, FallbackStunServersComeFromTheSettingsFileAndAreNoneByDefault) {
  QTemporaryDir folder;
  const std::string path = (folder.path() + "/settings.json").toStdString();
  std::ofstream(path) << R"({"backendUrl":"https://b.example","publishableKey":"k",
    "stunServers":["stun:stun.example:3478", 7, "turn:relay.example:3478", "stuns:s.example:5349"]})";
  const auto settings = BuildSettings::fromFile(path);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->stunServers, (std::vector<std::string>{"stun:stun.example:3478", "stuns:s.example:5349"}));
  EXPECT_EQ(AppConfig::fromSettings(*settings, {}).stunServers, settings->stunServers);
  EXPECT_TRUE(AppConfig::fromSettings(BuildSettings{"https://b.example", "k", ""}, {}).stunServers.empty());
}

TEST(AppConfig, ValidationNamesEveryMissingSetting) {
  EXPECT_EQ(AppConfig::fromSettings(hosted, {}).validate(), std::nullopt);
  const auto both = AppConfig::fromSettings(BuildSettings{}, {}).validate();
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->rfind("Missing backendUrl, publishableKey. ", 0), 0u) << *both;
  EXPECT_NE(both->find("config/dev.json"), std::string::npos);
  EXPECT_NE(both->find("config/dev.example.json"), std::string::npos);
  const auto key = AppConfig::fromSettings(BuildSettings{"https://x.example", "", ""}, {}).validate();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->rfind("Missing publishableKey. ", 0), 0u);
}

TEST(AppConfig, RunTimeSettingsFileReplacesTheCompiledInOnes) {
  QTemporaryDir folder;
  const std::string path = folder.filePath("client.json").toStdString();
  std::ofstream(path) << R"({"backendUrl": "http://127.0.0.1:9", "publishableKey": "local", "extra": 1})";
  const AppConfig config = AppConfig::fromEnvironment({{"QUELMA_CONFIG", path}});
  EXPECT_EQ(config.backendUrl, "http://127.0.0.1:9");
  EXPECT_EQ(config.publishableKey, "local");
  EXPECT_EQ(config.webHost, "");

  // An unreadable file leaves nothing configured rather than falling back silently.
  std::ofstream(path) << "not json";
  EXPECT_TRUE(AppConfig::fromEnvironment({{"QUELMA_CONFIG", path}}).validate().has_value());
  EXPECT_TRUE(AppConfig::fromEnvironment({{"QUELMA_CONFIG", path + ".missing"}}).validate().has_value());
}

}  // namespace
}  // namespace quelma
