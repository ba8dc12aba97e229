#include "channels/messenger.h"

#include <gtest/gtest.h>

#include <optional>

namespace quelma::channels {
namespace {

using Bytes = std::vector<uint8_t>;

// Records what a sender got back: nothing yet, nullptr, or bytes.
struct ReplyLog {
  int calls = 0;
  bool gotNull = false;
  Bytes bytes;

  BinaryReply callback() {
    return [this](const Bytes* reply) {
      ++calls;
      gotNull = reply == nullptr;
      if (reply) bytes = *reply;
    };
  }
};

class InProcessMessengerTest : public ::testing::Test {
protected:
  std::vector<std::string> diagnostics;
  InProcessMessenger messenger{[this](const std::string& text) { diagnostics.push_back(text); }};
};

TEST_F(InProcessMessengerTest, NoHandlerAnswersNullAtOnce) {
  ReplyLog log;
  messenger.send("nobody", {1}, log.callback());
  EXPECT_EQ(log.calls, 1);
  EXPECT_TRUE(log.gotNull);
  messenger.send("nobody", {1});  // no reply wanted: nothing to call
}

TEST_F(InProcessMessengerTest, DeliversToTheChannelsHandlerSynchronously) {
  Bytes seen;
  messenger.setMessageHandler("echo", [&](const Bytes& message, BinaryReply reply) {
    seen = message;
    Bytes answer = message;
    answer.push_back(9);
    reply(&answer);
  });
  ReplyLog log;
  messenger.send("echo", {1, 2}, log.callback());
  EXPECT_EQ(seen, (Bytes{1, 2}));
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.bytes, (Bytes{1, 2, 9}));

  messenger.setMessageHandler("echo", nullptr);
  messenger.send("echo", {1}, log.callback());
  EXPECT_TRUE(log.gotNull);
}

TEST_F(InProcessMessengerTest, OnlyTheFirstAnswerCountsAndASecondIsReported) {
  messenger.setMessageHandler("twice", [](const Bytes&, BinaryReply reply) {
    Bytes first{1}, second{2};
    BinaryReply copy = reply;
    reply(&first);
    copy(&second);
    reply(nullptr);
  });
  ReplyLog log;
  messenger.send("twice", {}, log.callback());
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.bytes, Bytes{1});
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_NE(diagnostics[0].find("answered a message twice"), std::string::npos);
  EXPECT_NE(diagnostics[0].find("\"twice\""), std::string::npos);
}

TEST_F(InProcessMessengerTest, AKeptReplyWaitsAndADroppedOneAnswersNull) {
  BinaryReply kept;
  messenger.setMessageHandler("later", [&](const Bytes&, BinaryReply reply) { kept = std::move(reply); });
  messenger.setMessageHandler("dropped", [](const Bytes&, BinaryReply) {});

  ReplyLog waiting;
  messenger.send("later", {}, waiting.callback());
  EXPECT_EQ(waiting.calls, 0);
  Bytes late{7};
  kept(&late);
  EXPECT_EQ(waiting.calls, 1);
  EXPECT_EQ(waiting.bytes, Bytes{7});
  EXPECT_TRUE(diagnostics.empty());

  ReplyLog abandoned;
  messenger.send("dropped", {}, abandoned.callback());
  EXPECT_EQ(abandoned.calls, 1);
  EXPECT_TRUE(abandoned.gotNull);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find("dropped its reply"), std::string::npos);
}

TEST_F(InProcessMessengerTest, AHandlerMayReplaceItselfWhileRunning) {
  int firstCalls = 0;
  messenger.setMessageHandler("self", [&](const Bytes&, BinaryReply reply) {
    ++firstCalls;
    // Destroys the registered copy of this very handler; the running one must stay valid.
    messenger.setMessageHandler("self", [](const Bytes&, BinaryReply next) {
      Bytes two{2};
      next(&two);
    });
    Bytes one{1};
    reply(&one);
  });
  ReplyLog log;
  messenger.send("self", {}, log.callback());
  messenger.send("self", {}, log.callback());
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(log.bytes, Bytes{2});
}

TEST(InProcessMessengerPairTest, EachEndReachesTheOtherEndsHandlers) {
  auto [app, plugins] = InProcessMessenger::createLinkedPair();
  std::string heard;
  app->setMessageHandler("c", [&](const Bytes&, BinaryReply reply) {
    heard += "app;";
    reply(nullptr);
  });
  plugins->setMessageHandler("c", [&](const Bytes&, BinaryReply reply) {
    heard += "plugins;";
    reply(nullptr);
  });
  app->send("c", {});
  plugins->send("c", {});
  EXPECT_EQ(heard, "plugins;app;");

  // Once the plug-ins' end is gone, the application's sends find nobody.
  plugins.reset();
  ReplyLog log;
  app->send("c", {}, log.callback());
  EXPECT_EQ(log.calls, 1);
  EXPECT_TRUE(log.gotNull);
}

}  // namespace
}  // namespace quelma::channels
