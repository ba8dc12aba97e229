#include "channels/encodable_value.h"

#include <gtest/gtest.h>

#include <limits>

namespace quelma::channels {
namespace {

TEST(EncodableValueTest, TextConstructorsMakeStringsNotBooleans) {
  EXPECT_TRUE(std::holds_alternative<std::string>(EncodableValue("literal")));
  EXPECT_TRUE(std::holds_alternative<std::string>(EncodableValue(std::string_view("view"))));
  EXPECT_TRUE(std::holds_alternative<int32_t>(EncodableValue(7)));
  EXPECT_TRUE(std::holds_alternative<int64_t>(EncodableValue(int64_t{7})));
}

TEST(EncodableValueTest, EqualityTellsAlternativesAndDoubleEncodingsApart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(EncodableValue(nan), EncodableValue(nan));
  EXPECT_NE(EncodableValue(0.0), EncodableValue(-0.0));
  EXPECT_NE(EncodableValue(int32_t{1}), EncodableValue(int64_t{1}));
  EXPECT_NE(EncodableValue(1.0), EncodableValue(int32_t{1}));
  EXPECT_EQ(EncodableValue(std::vector<double>{nan, 1}), EncodableValue(std::vector<double>{nan, 1}));
  EXPECT_NE(EncodableValue(EncodableList{1, 2}), EncodableValue(EncodableList{1}));
  EXPECT_EQ(EncodableValue(EncodableMap{{"a", EncodableList{1}}}),
            EncodableValue(EncodableMap{{"a", EncodableList{1}}}));
  EXPECT_NE(EncodableValue(EncodableMap{{"a", 1}}), EncodableValue(EncodableMap{{"a", 2}}));
}

// Map keys need a strict weak order over every value a peer can send, NaN included.
TEST(EncodableValueTest, OrderingIsTotalSoAnyValueCanBeAMapKey) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<EncodableValue> ascending = {
      EncodableValue(),
      false,
      true,
      int32_t{-1},
      int32_t{3},
      int64_t{-5},
      -std::numeric_limits<double>::infinity(),
      -0.0,
      0.0,
      std::numeric_limits<double>::infinity(),
      nan,
      "",
      "a",
      "b",
      std::vector<uint8_t>{1},
      std::vector<int32_t>{},
      std::vector<int64_t>{},
      std::vector<double>{},
      EncodableList{},
      EncodableList{1},
      EncodableList{1, 0},
      EncodableList{2},
      EncodableMap{},
      EncodableMap{{1, 1}},
  };
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " vs " << j;
      EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " vs " << j;
    }
  }
  EncodableMap map;
  for (const auto& value : ascending) map.emplace(value, value);
  EXPECT_EQ(map.size(), ascending.size());
  EXPECT_EQ(map.at(EncodableValue(nan)), EncodableValue(nan));
}

TEST(EncodableValueTest, FindReadsTextKeysOfMapsOnly) {
  const EncodableValue arguments = EncodableMap{{"json", "{}"}, {"onTop", true}, {int32_t{1}, "number key"}};
  ASSERT_NE(find(arguments, "json"), nullptr);
  EXPECT_EQ(*find(arguments, "json"), EncodableValue("{}"));
  EXPECT_EQ(find(arguments, "missing"), nullptr);
  EXPECT_EQ(find(EncodableValue("not a map"), "json"), nullptr);
  EXPECT_EQ(find(EncodableValue(), "json"), nullptr);

  // A missing key, a non-map argument and a value of another type read alike.
  ASSERT_NE(findAs<bool>(arguments, "onTop"), nullptr);
  EXPECT_TRUE(*findAs<bool>(arguments, "onTop"));
  EXPECT_EQ(findAs<bool>(arguments, "json"), nullptr);
  EXPECT_EQ(findAs<std::string>(arguments, "onTop"), nullptr);
  EXPECT_EQ(findAs<bool>(EncodableList{true}, "onTop"), nullptr);
}

TEST(EncodableValueTest, AsIntegerWidensEitherWidthOnly) {
  EXPECT_EQ(EncodableValue(int32_t{-3}).asInteger(), -3);
  EXPECT_EQ(EncodableValue(std::numeric_limits<int64_t>::max()).asInteger(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(EncodableValue(3.0).asInteger(), std::nullopt);
  EXPECT_EQ(EncodableValue().asInteger(), std::nullopt);
}

}  // namespace
}  // namespace quelma::channels
