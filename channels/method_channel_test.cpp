#include "channels/method_channel.h"

#include <gtest/gtest.h>

namespace quelma::channels {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kChannel = "quelma_native/methods";

EncodableValue deepList(int depth) {
  EncodableValue value;
  for (int i = 0; i < depth; ++i) value = EncodableList{value};
  return value;
}

class MethodChannelTest : public ::testing::Test {
protected:
  // Calls the channel and returns the one reply, or nullopt when none came (synchronously).
  std::optional<MethodReply> call(const std::string& method, EncodableValue arguments = EncodableValue()) {
    std::optional<MethodReply> got;
    int replies = 0;
    MethodChannel(messenger, kChannel).invokeMethod(method, std::move(arguments), [&](MethodReply reply) {
      ++replies;
      got = std::move(reply);
    });
    EXPECT_LE(replies, 1);
    return got;
  }

  InProcessMessenger messenger;
};

TEST_F(MethodChannelTest, EveryOutcomeReachesTheCaller) {
  MethodChannel(messenger, kChannel)
      .setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "echo") {
          result->success(call.arguments);
        } else if (call.method == "nothing") {
          result->success();
        } else if (call.method == "fail") {
          result->error("window_unavailable", "There is no top-level window to show", int64_t{1400});
        } else if (call.method == "failPlain") {
          result->error("invalid_state", "needs `json`");
        } else {
          result->notImplemented();
        }
      });
  const EncodableValue arguments = EncodableMap{{"json", "{\"t\":\"move\"}"}, {"n", std::vector<double>{0.5}}};

  struct Case {
    const char* method;
    EncodableValue arguments;
    MethodReply expected;
  };
  const std::vector<Case> cases = {
      {"echo", arguments, MethodSuccess{arguments}},
      {"nothing", EncodableValue(), MethodSuccess{EncodableValue()}},
      {"fail", EncodableValue(),
       MethodError{"window_unavailable", "There is no top-level window to show", EncodableValue(int64_t{1400})}},
      {"failPlain", EncodableValue(), MethodError{"invalid_state", "needs `json`", std::nullopt}},
      {"someOtherName", EncodableValue(), MethodNotImplemented{}},
  };
  for (const auto& c : cases) {
    auto reply = call(c.method, c.arguments);
    ASSERT_TRUE(reply.has_value()) << c.method;
    EXPECT_EQ(*reply, c.expected) << c.method;
  }
}

TEST_F(MethodChannelTest, NoHandlerIsAMissingPlugin) {
  EXPECT_EQ(call("getComputerName"), MethodReply(MethodMissingPlugin{}));

  MethodChannel channel(messenger, kChannel);
  channel.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(); });
  channel.setMethodCallHandler(nullptr);
  EXPECT_EQ(call("getComputerName"), MethodReply(MethodMissingPlugin{}));
}

TEST_F(MethodChannelTest, RawRepliesMapToNotImplementedAndUndecodable) {
  Bytes answer;
  messenger.setMessageHandler(kChannel, [&](const Bytes&, BinaryReply reply) { reply(&answer); });

  answer = {};
  EXPECT_EQ(call("x"), MethodReply(MethodNotImplemented{}));

  answer = {0, 3, 1};  // a success envelope cut short
  auto reply = call("x");
  ASSERT_TRUE(reply && std::holds_alternative<MethodUndecodable>(*reply));
  EXPECT_NE(std::get<MethodUndecodable>(*reply).reason.find("end of input"), std::string::npos);

  answer = {9};
  reply = call("x");
  ASSERT_TRUE(reply && std::holds_alternative<MethodUndecodable>(*reply));
}

TEST_F(MethodChannelTest, AResultAnswersOnlyOnce) {
  MethodChannel(messenger, kChannel).setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
    EXPECT_FALSE(result->answered());
    result->success("first");
    EXPECT_TRUE(result->answered());
    result->error("late", "ignored");
    result->notImplemented();
  });
  EXPECT_EQ(call("m"), MethodReply(MethodSuccess{"first"}));
}

TEST_F(MethodChannelTest, AResultAnsweredLaterStillReachesTheCaller) {
  std::unique_ptr<MethodResult> pending;
  MethodChannel(messenger, kChannel).setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    pending = std::move(result);
  });
  std::optional<MethodReply> got;
  MethodChannel(messenger, kChannel).invokeMethod("m", {}, [&](MethodReply reply) { got = std::move(reply); });
  EXPECT_FALSE(got.has_value());
  pending->success(int64_t{42});
  EXPECT_EQ(got, MethodReply(MethodSuccess{int64_t{42}}));
}

TEST_F(MethodChannelTest, ADroppedResultReleasesTheCallerAsMissingPlugin) {
  MethodChannel(messenger, kChannel).setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult>) {});
  EXPECT_EQ(call("m"), MethodReply(MethodMissingPlugin{}));
}

TEST_F(MethodChannelTest, UndecodableCallsAreAnsweredWithAnError) {
  bool handlerRan = false;
  MethodChannel(messenger, kChannel).setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    handlerRan = true;
    result->success();
  });
  std::optional<Bytes> raw;
  messenger.send(kChannel, {3, 0, 0, 0, 0, 0}, [&](const Bytes* reply) { raw = reply ? *reply : Bytes{}; });
  EXPECT_FALSE(handlerRan);
  ASSERT_TRUE(raw.has_value());
  auto envelope = StandardMethodCodec().decodeEnvelope(*raw);
  ASSERT_TRUE(envelope.ok());
  ASSERT_TRUE(std::holds_alternative<MethodError>(envelope.value()));
  EXPECT_EQ(std::get<MethodError>(envelope.value()).code, "malformed_call");
}

TEST_F(MethodChannelTest, UnencodableValuesBecomeErrorsInsteadOfSilence) {
  bool handlerRan = false;
  MethodChannel(messenger, kChannel)
      .setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        handlerRan = true;
        if (call.method == "deepResult") result->success(deepList(200));
      });

  auto reply = call("deepArguments", deepList(200));
  EXPECT_FALSE(handlerRan);  // nothing was sent
  ASSERT_TRUE(reply && std::holds_alternative<MethodError>(*reply));
  EXPECT_EQ(std::get<MethodError>(*reply).code, "encoding_failed");

  reply = call("deepResult");
  EXPECT_TRUE(handlerRan);
  ASSERT_TRUE(reply && std::holds_alternative<MethodError>(*reply));
  EXPECT_EQ(std::get<MethodError>(*reply).code, "encoding_failed");
}

TEST_F(MethodChannelTest, TheHandlerOutlivesTheChannelObject) {
  {
    MethodChannel channel(messenger, kChannel);
    channel.setMethodCallHandler(
        [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(true); });
  }
  EXPECT_EQ(call("m"), MethodReply(MethodSuccess{true}));
}

TEST(FunctionMethodResultTest, ReadsLikeAReplyFromTheWire) {
  std::vector<MethodReply> replies;
  auto record = [&](MethodReply reply) { replies.push_back(std::move(reply)); };
  FunctionMethodResult(record).error("c", "m", EncodableValue());
  FunctionMethodResult(record).error("c", "m", EncodableValue(int64_t{5}));
  FunctionMethodResult(record).notImplemented();
  FunctionMethodResult withValue(record);
  withValue.success("v");
  withValue.success("ignored");
  const std::vector<MethodReply> expected = {MethodError{"c", "m", std::nullopt},
                                             MethodError{"c", "m", EncodableValue(int64_t{5})}, MethodNotImplemented{},
                                             MethodSuccess{"v"}};
  EXPECT_EQ(replies, expected);
}

}  // namespace
}  // namespace quelma::channels
