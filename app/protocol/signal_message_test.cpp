#include "app/protocol/signal_message.h"

#include <gtest/gtest.h>

namespace quelma {
namespace {

std::optional<SignalDropCause> dropCause(const nlohmann::json& payload) {
  const auto result = readSignal(payload);
  if (const auto* failure = std::get_if<SignalReadFailure>(&result)) return failure->cause;
  return std::nullopt;
}

SignalMessage read(const nlohmann::json& payload) { return std::get<SignalMessage>(readSignal(payload)); }

TEST(SignalMessageTest, FindsTheEnvelopeInEitherPlace) {
  EXPECT_EQ(read({{"signal", {{"type", "ready"}}}}), SignalMessage(ReadySignal{}));
  EXPECT_EQ(read({{"payload", {{"signal", {{"type", "ready"}}}}}}), SignalMessage(ReadySignal{}));
  // The service's own members beside the envelope are ignored.
  EXPECT_EQ(read({{"type", "broadcast"}, {"event", "signal"}, {"signal", {{"type", "bye"}, {"reason", "user"}}}}),
            SignalMessage(ByeSignal{"user"}));
  EXPECT_EQ(dropCause({{"payload", {{"type", "ready"}}}}), SignalDropCause::noEnvelope);
  EXPECT_EQ(dropCause({{"signal", "ready"}}), SignalDropCause::envelopeNotAnObject);
  EXPECT_EQ(dropCause(nlohmann::json::array()), SignalDropCause::noEnvelope);
}

TEST(SignalMessageTest, MalformedMessagesAreUnusable) {
  const std::vector<nlohmann::json> messages{
      {{"type", "offer"}},
      {{"type", "offer"}, {"sdp", 5}},
      {{"type", "ice"}, {"candidate", "c"}, {"sdpMLineIndex", "0"}},
      {{"type", "ice"}, {"candidate", "c"}, {"sdpMLineIndex", 0.5}},
      {{"type", "ice"}, {"candidate", "c"}, {"sdpMid", 0}},
      {{"type", "ice"}},
      {{"type", "bye"}},
      {{"type", "answer"}},
      {{"type", "hello"}},
      {{"kind", "ready"}},
  };
  for (const auto& message : messages) {
    SCOPED_TRACE(message.dump());
    EXPECT_EQ(dropCause({{"signal", message}}), SignalDropCause::unusableMessage);
  }
}

TEST(SignalMessageTest, WritesAndReadsEveryKind) {
  const std::vector<std::pair<SignalMessage, nlohmann::json>> cases{
      {ReadySignal{}, {{"type", "ready"}}},
      {OfferSignal{"v=0", "windows", std::nullopt}, {{"type", "offer"}, {"sdp", "v=0"}, {"platform", "windows"}}},
      {OfferSignal{"v=0", std::nullopt, std::nullopt}, {{"type", "offer"}, {"sdp", "v=0"}}},
      {AnswerSignal{"v=0"}, {{"type", "answer"}, {"sdp", "v=0"}}},
      {IceSignal{"candidate:1", std::nullopt, 0},
       {{"type", "ice"}, {"candidate", "candidate:1"}, {"sdpMid", nullptr}, {"sdpMLineIndex", 0}}},
      {IceSignal{"candidate:1", "0", std::nullopt},
       {{"type", "ice"}, {"candidate", "candidate:1"}, {"sdpMid", "0"}, {"sdpMLineIndex", nullptr}}},
      {ByeSignal{"network_lost"}, {{"type", "bye"}, {"reason", "network_lost"}}},
  };
  for (const auto& [message, json] : cases) {
    SCOPED_TRACE(json.dump());
    EXPECT_EQ(signalToJson(message), json);
    EXPECT_EQ(signalFromJson(json), message);
    EXPECT_EQ(signalPayload(message), nlohmann::json({{"signal", json}}));
  }
  // Extra members are ignored; absent ice members read as absent.
  EXPECT_EQ(signalFromJson({{"type", "ice"}, {"candidate", "c"}, {"extra", 1}}),
            SignalMessage(IceSignal{"c", std::nullopt, std::nullopt}));
}

TEST(SignalMessageTest, OfferLabelsAreCleaned) {
  const auto offer = [](nlohmann::json platform, nlohmann::json name) {
    nlohmann::json json{{"type", "offer"}, {"sdp", "v=0"}};
    if (!platform.is_null()) json["platform"] = platform;
    if (!name.is_null()) json["name"] = name;
    return std::get<OfferSignal>(*signalFromJson(json));
  };
  EXPECT_EQ(offer(std::string(" wi") + '\0' + "ndows ", nullptr).platform, "wi ndows");
  EXPECT_EQ(offer(nullptr, "\u200b\u200b").name, std::nullopt);
  EXPECT_EQ(offer(7, nullptr).platform, std::nullopt);
  EXPECT_EQ(offer("   ", nullptr).platform, std::nullopt);

  // Limits count code points: a 70-character name keeps 64 (trimmed), a 32-character platform stays.
  std::string seventy;
  for (int i = 0; i < 63; ++i) seventy += "\u00e9";
  seventy += " abcdef";
  const auto name = offer(nullptr, seventy).name;
  ASSERT_TRUE(name);
  std::string expected;
  for (int i = 0; i < 63; ++i) expected += "\u00e9";
  EXPECT_EQ(*name, expected);
  const std::string thirtyTwo(32, 'p');
  EXPECT_EQ(offer(thirtyTwo, nullptr).platform, thirtyTwo);
}

TEST(SignalMessageTest, ShapesDescribeStructureNeverValues) {
  const nlohmann::json payload{
      {"signal", {{"type", "offer"}, {"sdp", "secret sdp"}, {"meta", {{"a", 1}}}, {"list", {1, 2, 3}}}},
      {"n", 1.5},
      {"flag", true},
      {"none", nullptr}};
  const std::string shape = payloadShape(payload);
  EXPECT_EQ(shape,
            "{flag: bool, n: double, none: Null, signal: {list: List(3), meta: Map(1), sdp: String, type: String}}");
  EXPECT_EQ(shape.find("secret"), std::string::npos);
  const auto failure = std::get<SignalReadFailure>(readSignal({{"signal", "x"}}));
  EXPECT_EQ(failure.text(), "the envelope is not an object; shape {signal: String}");
}

}  // namespace
}  // namespace quelma
