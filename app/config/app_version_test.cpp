#include "app/config/app_version.h"

#include <gtest/gtest.h>

namespace quelma {
namespace {

TEST(AppVersion, VersionTextAndBuild) {
  EXPECT_EQ(readAppVersion("1.3.3", "11"), "1.3.3 (11)");
  EXPECT_EQ(readAppVersion("1.3.3", "1.3.3"), "1.3.3");
  EXPECT_EQ(readAppVersion("1.3.3", ""), "1.3.3");
  EXPECT_EQ(readAppVersion("", ""), std::nullopt);

  EXPECT_EQ(readAppBuild(" 1.3.3 ", " 11 "), (AppBuild{"1.3.3", 11}));
  EXPECT_EQ(readAppBuild("1.3.3", "0"), (AppBuild{"1.3.3", 0}));
  EXPECT_EQ(readAppBuild("1.3.3", "-1"), std::nullopt);
  EXPECT_EQ(readAppBuild("1.3.3", "11a"), std::nullopt);
  EXPECT_EQ(readAppBuild("1.3.3", ""), std::nullopt);

  EXPECT_EQ((AppBuild{"1.3.3", 11}).label(), "1.3.3 (build 11)");
  EXPECT_EQ((AppBuild{"", 11}).label(), "Build 11");
  EXPECT_EQ(readAppBuild(), (AppBuild{"1.3.3", 11}));
}

}  // namespace
}  // namespace quelma
