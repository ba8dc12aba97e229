#include "app/config/licenses.h"

#include <gtest/gtest.h>

namespace quelma {
namespace {

TEST(Licenses, BundledEntriesCarryTheTextsOfWhatWeShip) {
  LicenseRegistry registry;
  registerBundledLicenses(registry);
  const std::vector<LicenseEntry> entries = registry.entries();
  std::vector<std::string> names;
  for (const LicenseEntry& entry : entries) {
    ASSERT_EQ(entry.packages.size(), 1u);
    names.push_back(entry.packages[0]);
    EXPECT_FALSE(entry.text.empty()) << entry.packages[0];
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(entry.text.back()))) << "trimmed at the end";
  }
  for (const char* shipped : {"Qt", "QCoro", "GStreamer", "nlohmann/json", "OpenSSL"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), shipped), names.end()) << shipped;
  }
}

}  // namespace
}  // namespace quelma
