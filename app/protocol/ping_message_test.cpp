#include "app/protocol/ping_message.h"

#include <gtest/gtest.h>

namespace quelma {
namespace {

TEST(PingMessageTest, WritesPingAndPongWithTheirMembersInOrder) {
  EXPECT_EQ(encodePing(1700000000123), R"({"t":"ping","ts":1700000000123})");
  EXPECT_EQ(encodePong(nlohmann::json(1700000000123), true), R"({"files":1,"t":"pong","ts":1700000000123})");
  EXPECT_EQ(encodePong(nlohmann::json(12), false), R"({"t":"pong","ts":12})");
  // The stamp is echoed as received, whatever it is.
  EXPECT_EQ(encodePong(nlohmann::json("x"), false), R"({"t":"pong","ts":"x"})");
}

TEST(PingMessageTest, ReadsPingsAndPongsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<PingProtocolMessage> expected;
  };
  const Case cases[] = {
      {R"({"t":"ping","ts":5})", PingMessage{nlohmann::json(5)}},
      {R"({"ts":[1,2],"t":"ping"})", PingMessage{nlohmann::json::parse("[1,2]")}},
      {R"({"t":"ping"})", PingMessage{}},
      {R"({"t":"ping","ts":null})", PingMessage{}},
      {R"({"files":1,"t":"pong","ts":5})", PongMessage{true}},
      {R"({"files":1.0,"t":"pong"})", PongMessage{true}},
      {R"({"files":"1","t":"pong"})", PongMessage{false}},
      {R"({"files":2,"t":"pong"})", PongMessage{false}},
      {R"({"t":"pong"})", PongMessage{false}},
      {R"({"t":"clip","text":"ping"})", std::nullopt},
      {R"({"t":["ping"]})", std::nullopt},
      {R"(["ping"])", std::nullopt},
      {"ping", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodePingMessage(c.text), c.expected) << c.text;

  std::string deep = R"({"t":"ping","ts":)";
  for (int i = 0; i < 100; ++i) deep += "[";
  for (int i = 0; i < 100; ++i) deep += "]";
  EXPECT_FALSE(decodePingMessage(deep + "}")) << "a stamp nested too deeply is not echoed";
}

}  // namespace
}  // namespace quelma
