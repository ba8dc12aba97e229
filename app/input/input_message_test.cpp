#include "app/input/input_message.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quelma {
namespace {

struct EncodeCase {
  InputMessage message;
  const char* wire;
};

TEST(InputMessageTest, EncodesEachKindCompactlyWithMembersInOrder) {
  const EncodeCase cases[] = {
      {MouseMoveInput{1.0, 1.0}, R"({"t":"mm","x":1.0,"y":1.0})"},
      {MouseMoveInput{0.0, 0.1234}, R"({"t":"mm","x":0.0,"y":0.1234})"},
      {MouseMoveInput{-0.0, 0.0}, R"({"t":"mm","x":0.0,"y":0.0})"},
      {MouseDownInput{0, 0.5, 0.5}, R"({"t":"md","b":0,"x":0.5,"y":0.5})"},
      {MouseUpInput{2, 0.25, 1.0}, R"({"t":"mu","b":2,"x":0.25,"y":1.0})"},
      {ScrollInput{0.0, -3.5}, R"({"t":"wh","dx":0.0,"dy":-3.5})"},
      {ScrollInput{12.0, 53.33}, R"({"t":"wh","dx":12.0,"dy":53.33})"},
      {KeyDownInput{0x70004, false}, R"({"t":"kd","hid":458756,"r":false})"},
      {KeyDownInput{0x70004, true}, R"({"t":"kd","hid":458756,"r":true})"},
      {KeyUpInput{0x70004}, R"({"t":"ku","hid":458756})"},
      {ReleaseAllInput{}, R"({"t":"ra"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message.encode(), c.wire);
    // The wire type is the first member of the text.
    EXPECT_EQ(nlohmann::json::parse(c.wire)["t"], std::string(c.message.type()));
  }
}

TEST(InputMessageTest, RealsRoundTripThroughTheirText) {
  // Four-decimal positions and two-decimal scrolls come back as the same double.
  for (double v : {0.0001, 0.3333, 0.6667, 0.9999, 0.1, 0.7}) {
    auto json = nlohmann::json::parse(InputMessage(MouseMoveInput{v, v}).encode());
    EXPECT_EQ(json["x"].get<double>(), v);
    EXPECT_TRUE(json["x"].is_number_float());
  }
}

TEST(InputMessageTest, ValueEqualityAndReleaseKinds) {
  EXPECT_EQ(InputMessage(MouseDownInput{1, 0.5, 0.5}), InputMessage(MouseDownInput{1, 0.5, 0.5}));
  EXPECT_NE(InputMessage(MouseDownInput{1, 0.5, 0.5}), InputMessage(MouseUpInput{1, 0.5, 0.5}));
  EXPECT_NE(InputMessage(KeyDownInput{0x70004, false}), InputMessage(KeyDownInput{0x70004, true}));

  EXPECT_TRUE(InputMessage(MouseUpInput{}).isRelease());
  EXPECT_TRUE(InputMessage(KeyUpInput{}).isRelease());
  EXPECT_TRUE(InputMessage(ReleaseAllInput{}).isRelease());
  EXPECT_FALSE(InputMessage(MouseDownInput{}).isRelease());
  EXPECT_FALSE(InputMessage(KeyDownInput{}).isRelease());
  EXPECT_FALSE(InputMessage(MouseMoveInput{}).isRelease());
  EXPECT_FALSE(InputMessage(ScrollInput{}).isRelease());
}

}  // namespace
}  // namespace quelma
