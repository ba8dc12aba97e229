#include "app/config/launch.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

namespace quelma {
namespace {

namespace fs = std::filesystem;

TEST(IsOneShotLaunch, OnlyTheExactArgumentOrTheTextOne) {
  struct Case {
    std::vector<std::string> arguments;
    Environment environment;
    QuelmaPlatform platform;
    bool expected;
  };
  const Case cases[] = {
      {{"--one-shot"}, {}, QuelmaPlatform::windows, true},
      {{"--x", "--one-shot"}, {}, QuelmaPlatform::linux, true},
      {{"--one-shot=1"}, {}, QuelmaPlatform::windows, false},
      {{"--one-shot-ish"}, {}, QuelmaPlatform::windows, false},
      {{}, {{"QUELMA_ONE_SHOT", "1"}}, QuelmaPlatform::windows, true},
      {{}, {{"QUELMA_ONE_SHOT", "true"}}, QuelmaPlatform::windows, false},
      {{"--one-shot"}, {{"QUELMA_ONE_SHOT", "1"}}, QuelmaPlatform::mac, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isOneShotLaunch(c.arguments, c.environment, c.platform), c.expected)
        << (c.arguments.empty() ? std::string("(no arguments)") : c.arguments.back());
  }
}

class CarryOverTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(oldDirectory);
    write(oldDirectory / "shared_preferences.json", "{\"old\":true}");
    write(oldDirectory / "other.json", "other");
    fs::create_directories(oldDirectory / "nested");
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string read(const fs::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::optional<std::string> carry(bool oneShot = false, QuelmaPlatform platform = QuelmaPlatform::windows) {
    return carryOverLegacyWindowsStore({{"APPDATA", root.string()}}, oneShot, platform, "Acme");
  }

  QTemporaryDir folder;
  fs::path root = fs::path(folder.path().toStdString());
  fs::path oldDirectory = root / "com.brantow" / "quelma";
  fs::path newDirectory = root / "Acme" / "Quelma";
};

TEST_F(CarryOverTest, CopiesPlainFilesOnceAndLeavesExistingOnesAlone) {
  fs::create_directories(newDirectory);
  write(newDirectory / "other.json", "mine");

  const auto report = carry();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report,
            "carried shared_preferences.json over from " + oldDirectory.string() + " to " + newDirectory.string());
  EXPECT_EQ(read(newDirectory / "shared_preferences.json"), "{\"old\":true}");
  EXPECT_EQ(read(newDirectory / "other.json"), "mine");
  EXPECT_FALSE(fs::exists(newDirectory / "nested"));
  EXPECT_TRUE(fs::exists(oldDirectory / "shared_preferences.json")) << "old files are not deleted";

  // A second launch finds the new store and does nothing, even when the old files are newer.
  write(oldDirectory / "shared_preferences.json", "{\"newer\":true}");
  write(oldDirectory / "later.json", "later");
  EXPECT_EQ(carry(), std::nullopt);
  EXPECT_FALSE(fs::exists(newDirectory / "later.json"));
}

TEST_F(CarryOverTest, NothingHappensOutsideAPersistentWindowsLaunch) {
  EXPECT_EQ(carry(true), std::nullopt);
  EXPECT_EQ(carry(false, QuelmaPlatform::linux), std::nullopt);
  EXPECT_EQ(carryOverLegacyWindowsStore({{"APPDATA", ""}}, false, QuelmaPlatform::windows, "Acme"), std::nullopt);
  EXPECT_FALSE(fs::exists(newDirectory));
  fs::remove(oldDirectory / "shared_preferences.json");
  EXPECT_EQ(carry(), std::nullopt);
}

}  // namespace
}  // namespace quelma
