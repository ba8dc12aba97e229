#include "app/protocol/input_message.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace quelma {
namespace {

nlohmann::json readVectors() {
  std::ifstream file(QUELMA_INPUT_VECTORS);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str());
}

// The message the controller would build for a vector's decoded fields.
InputMessage messageFor(const nlohmann::json& fields) {
  const std::string type = fields.at("t");
  if (type == "mm") return MouseMoveInput{fields.at("x"), fields.at("y")};
  if (type == "md") return MouseDownInput{fields.at("b"), fields.at("x"), fields.at("y")};
  if (type == "mu") return MouseUpInput{fields.at("b"), fields.at("x"), fields.at("y")};
  if (type == "wh") return ScrollInput{fields.at("dx"), fields.at("dy")};
  if (type == "kd") return KeyDownInput{fields.at("hid"), fields.at("r")};
  if (type == "ku") return KeyUpInput{fields.at("hid")};
  return ReleaseAllInput{};
}

TEST(InputMessageTest, EncodesTheGoldenVectorsTheDecoderAccepts) {
  const auto vectors = readVectors();
  int encoded = 0;
  for (const auto& vector : vectors.at("accepted")) {
    if (!vector.value("encoder", false)) continue;
    const InputMessage message = messageFor(vector.at("fields"));
    EXPECT_EQ(message.encode(), vector.at("text").get<std::string>());
    EXPECT_EQ(message.type(), vector.at("fields").at("t").get<std::string>());
    ++encoded;
  }
  EXPECT_GE(encoded, 10);
}

TEST(InputMessageTest, WritesNegativeZeroAsZero) {
  EXPECT_EQ(InputMessage(MouseMoveInput{-0.0, 0.0}).encode(), R"({"t":"mm","x":0.0,"y":0.0})");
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

  // The host's test on received texts agrees, and anything that is not such an object is no release.
  EXPECT_TRUE(isInputRelease(InputMessage(MouseUpInput{0, 0.5, 0.5}).encode()));
  EXPECT_TRUE(isInputRelease(R"({"t":"ra"})"));
  for (const char* text : {R"({"t":"md","b":0,"x":0.5,"y":0.5})", R"(["ra"])", "ra", R"({"t":["ra"]})", ""}) {
    EXPECT_FALSE(isInputRelease(text)) << text;
  }
}

}  // namespace
}  // namespace quelma
