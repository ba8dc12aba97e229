#include "app/backend/devices/computer_id.h"

#include <gtest/gtest.h>

namespace quelma {
namespace {

TEST(ComputerIdTest, FormatsInGroupsOfThree) {
  EXPECT_EQ(formatComputerId("123456789"), "123 456 789");
  EXPECT_EQ(formatComputerId("1234"), "123 4");
  EXPECT_EQ(formatComputerId("123"), "123");
  EXPECT_EQ(formatComputerId(""), "");
}

TEST(ComputerIdTest, ParsesWhatAPersonTypes) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"123-456 789", "123456789"}, {" 123456789 ", "123456789"}, {"123\u00a0456\t789", "123456789"},
      {"012345678", std::nullopt},  {"12345678", std::nullopt},   {"1234567890", std::nullopt},
      {"12345678x", std::nullopt},  {"", std::nullopt},           {"\u0661\u0662\u0663456789", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseComputerId(c.text), c.expected);
  }
}

}  // namespace
}  // namespace quelma
