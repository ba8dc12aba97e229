#include "app/protocol/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace quelma {
namespace {

std::string nested(int depth, const std::string& open = "[", const std::string& close = "]") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "1";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

std::string nestedObjects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  for (int i = 0; i < depth; ++i) text += "}";
  return text;
}

TEST(JsonReaderTest, RefusesWhatIsTooLargeTooDeepOrNotPlainJson) {
  struct Case {
    std::string text;
    std::size_t maxBytes;
    JsonRefusal refusal;
  };
  const Case cases[] = {
      {R"({"t":"ra"})", 1024, JsonRefusal::none},
      {nested(64), 1024, JsonRefusal::none},
      {nestedObjects(64), 1024, JsonRefusal::none},
      {nested(65), 1024, JsonRefusal::tooDeep},
      {nestedObjects(65), 1024, JsonRefusal::tooDeep},
      {"{\"a\":[" + nested(64, "{\"b\":", "}") + "]}", 1024, JsonRefusal::tooDeep},
      // 100 000 levels fit in a megabyte: refused while parsing, never built.
      {nested(100000), 1 << 20, JsonRefusal::tooDeep},
      {std::string(2000, ' ') + "1", 1000, JsonRefusal::tooLarge},
      {R"({"t":"ra"} // comment)", 1024, JsonRefusal::notJson},
      {R"({"t":"ra"} {})", 1024, JsonRefusal::notJson},
      {"{\"t\":\"\xff\"}", 1024, JsonRefusal::notJson},
      {"", 1024, JsonRefusal::notJson},
  };
  for (const auto& c : cases) {
    JsonRefusal refusal = JsonRefusal::notJson;
    const auto parsed = parseJsonBounded(c.text, JsonLimits{c.maxBytes}, &refusal);
    EXPECT_EQ(refusal, c.refusal) << c.text.substr(0, 80);
    EXPECT_EQ(parsed.has_value(), c.refusal == JsonRefusal::none) << c.text.substr(0, 80);
  }
}

TEST(JsonReaderTest, KeepsValuesWholeAndTellsObjectsApart) {
  const auto parsed = parseJsonBounded(R"({"n":18446744073709551615,"r":0.5,"l":[1,{"x":null}]})", JsonLimits{1024});
  ASSERT_TRUE(parsed);
  EXPECT_TRUE((*parsed)["n"].is_number_unsigned());
  EXPECT_EQ((*parsed)["l"][1]["x"], nullptr);
  EXPECT_EQ(parsed->dump(), R"({"l":[1,{"x":null}],"n":18446744073709551615,"r":0.5})");

  JsonRefusal refusal = JsonRefusal::none;
  EXPECT_FALSE(parseJsonObjectBounded("[1]", JsonLimits{1024}, &refusal));
  EXPECT_EQ(refusal, JsonRefusal::notJson);
  EXPECT_TRUE(parseJsonObjectBounded("{}", JsonLimits{2}));
  EXPECT_EQ(jsonRefusalText(JsonRefusal::tooDeep), "too deeply nested");
}

}  // namespace
}  // namespace quelma
