#include "channels/event_channel.h"

#include <gtest/gtest.h>

namespace quelma::channels {
namespace {

constexpr const char* kChannel = "quelma_native/events";

// What the listener saw, as one readable trace.
struct ListenerTrace {
  std::vector<std::string> lines;

  EventListener listener() {
    return EventListener{
        [this](const EncodableValue& event) {
          const auto* text = event.getIf<std::string>();
          lines.push_back("event " + (text ? *text : std::string("?")));
        },
        [this](const MethodError& error) { lines.push_back("error " + error.code + " " + error.message); },
        [this] { lines.push_back("end"); },
    };
  }
};

// The plug-in side keeps the latest sink, as the native plug-in does; the test drives it.
class EventChannelTest : public ::testing::Test {
protected:
  void SetUp() override {
    EventChannel(*plugins, kChannel)
        .setStreamHandler(std::make_unique<StreamHandlerFunctions>(
            [this](const EncodableValue& arguments,
                   std::unique_ptr<EventSink> events) -> std::optional<StreamHandlerError> {
              handlerLog.push_back("listen");
              listenArguments = arguments;
              if (refuseListen) return StreamHandlerError{"busy", "not now", std::nullopt};
              previousSink = std::move(sink);
              sink = std::move(events);
              return std::nullopt;
            },
            [this](const EncodableValue&) -> std::optional<StreamHandlerError> {
              handlerLog.push_back("cancel");
              return std::nullopt;
            }));
  }

  std::optional<MethodReply> listen(EncodableValue arguments = EncodableValue()) {
    std::optional<MethodReply> got;
    EventChannel(*app, kChannel).listen(std::move(arguments), trace.listener(), [&](MethodReply r) { got = r; });
    return got;
  }

  std::pair<std::unique_ptr<InProcessMessenger>, std::unique_ptr<InProcessMessenger>> ends =
      InProcessMessenger::createLinkedPair();
  InProcessMessenger* app = ends.first.get();
  InProcessMessenger* plugins = ends.second.get();

  std::vector<std::string> handlerLog;
  EncodableValue listenArguments;
  bool refuseListen = false;
  std::unique_ptr<EventSink> sink;
  std::unique_ptr<EventSink> previousSink;
  ListenerTrace trace;
};

TEST_F(EventChannelTest, ListenDeliversEventsErrorsAndTheEnd) {
  EXPECT_EQ(listen(EncodableMap{{"from", "test"}}), MethodReply(MethodSuccess{EncodableValue()}));
  EXPECT_EQ(handlerLog, std::vector<std::string>{"listen"});
  EXPECT_EQ(listenArguments, EncodableValue(EncodableMap{{"from", "test"}}));
  ASSERT_NE(sink, nullptr);

  sink->success("one");
  sink->error("tray_failed", "no tray", int64_t{5});
  sink->endOfStream();
  sink->success("after the end");
  sink->endOfStream();
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"event one", "error tray_failed no tray", "end"}));
}

TEST_F(EventChannelTest, CancelStopsTheStreamAndSilencesTheSink) {
  listen();
  sink->success("before");
  std::optional<MethodReply> cancelReply;
  EventChannel(*app, kChannel).cancel(EncodableValue(), [&](MethodReply r) { cancelReply = r; });
  EXPECT_EQ(cancelReply, MethodReply(MethodSuccess{EncodableValue()}));
  EXPECT_EQ(handlerLog, (std::vector<std::string>{"listen", "cancel"}));

  // Even a listener that registered again must not hear a cancelled subscription's sink.
  app->setMessageHandler(kChannel, [&](const std::vector<uint8_t>&, BinaryReply reply) {
    trace.lines.push_back("raw message");
    reply(nullptr);
  });
  sink->success("after cancel");
  sink->endOfStream();
  EXPECT_EQ(trace.lines, std::vector<std::string>{"event before"});
}

TEST_F(EventChannelTest, ANewListenReplacesTheOldSubscription) {
  listen();
  listen();
  ASSERT_NE(previousSink, nullptr);
  previousSink->success("stale");
  sink->success("fresh");
  EXPECT_EQ(trace.lines, std::vector<std::string>{"event fresh"});
}

TEST_F(EventChannelTest, ARefusedListenIsAnErrorReply) {
  refuseListen = true;
  EXPECT_EQ(listen(), MethodReply(MethodError{"busy", "not now", std::nullopt}));
  EXPECT_EQ(sink, nullptr);
}

TEST_F(EventChannelTest, OtherMethodsAreNotImplementedAndRemovingTheHandlerStopsServing) {
  std::optional<MethodReply> reply;
  MethodChannel(*app, kChannel).invokeMethod("pause", {}, [&](MethodReply r) { reply = r; });
  EXPECT_EQ(reply, MethodReply(MethodNotImplemented{}));

  listen();
  EventChannel(*plugins, kChannel).setStreamHandler(nullptr);
  sink->success("from a removed channel");
  EXPECT_TRUE(trace.lines.empty());
  EXPECT_EQ(listen(), MethodReply(MethodMissingPlugin{}));
}

TEST_F(EventChannelTest, MalformedEventsReachTheListenerAsErrors) {
  listen();
  plugins->send(kChannel, {7});
  ASSERT_EQ(trace.lines.size(), 1u);
  EXPECT_EQ(trace.lines[0].rfind("error malformed_event", 0), 0u) << trace.lines[0];
}

}  // namespace
}  // namespace quelma::channels
