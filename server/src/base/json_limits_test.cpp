#include "server/src/base/json_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace quelma::server {
namespace {

TEST(JsonLimits, RefusesWhatIsTooDeepTooLargeOrMalformed) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string edge = std::string(64, '[') + std::string(64, ']');
  const std::string over = std::string(65, '{');
  struct Case {
    std::string text;
    JsonRefusal refusal;
  };
  const Case cases[] = {
      {deep, JsonRefusal::tooDeep},
      {edge, JsonRefusal::none},
      {"[" + edge + "]", JsonRefusal::tooDeep},
      {over, JsonRefusal::tooDeep},
      // Brackets inside strings, escaped quotes included, are not nesting.
      {"{\"a\":\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"}", JsonRefusal::none},
      {"{\"a\":", JsonRefusal::malformed},
      {"\"\xff\"", JsonRefusal::malformed},
      {std::string(400000, ' ') + "1", JsonRefusal::tooLarge},
  };
  for (const auto& c : cases) {
    JsonRefusal refusal = JsonRefusal::none;
    const auto parsed = parseJson(c.text, {300000, 64}, &refusal);
    EXPECT_EQ(refusal, c.refusal) << c.text.substr(0, 40);
    EXPECT_EQ(parsed.is_discarded(), c.refusal != JsonRefusal::none) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace quelma::server
