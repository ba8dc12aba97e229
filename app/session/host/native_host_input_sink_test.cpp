#include "app/session/host/native_host_input_sink.h"

#include <gtest/gtest.h>

#include "app/base/log.h"
#include "app/base/testing/run_task.h"

namespace quelma {
namespace {

using channels::EncodableMap;
using channels::EncodableValue;

EncodableValue argument(const char* key, EncodableValue value) {
  EncodableMap map;
  map.emplace(EncodableValue(std::string(key)), std::move(value));
  return EncodableValue(map);
}

TEST(NativeHostInputSink, SendsEachCallAndSwallowsFailures) {
  auto [appEnd, pluginEnd] = channels::InProcessMessenger::createLinkedPair();
  std::vector<channels::MethodCall> calls;
  bool fail = false;
  channels::MethodChannel(*pluginEnd, QuelmaNative::channelName)
      .setMethodCallHandler([&](const channels::MethodCall& call, std::unique_ptr<channels::MethodResult> result) {
        calls.push_back(call);
        if (fail) {
          result->error("failed", "the injector is gone");
        } else {
          result->success();
        }
      });
  std::vector<std::string> logs;
  auto previous = setAppLogSink([&](std::string_view line) { logs.emplace_back(line); });

  auto sink = hostInputSinkFor(QuelmaPlatform::windows, QuelmaNative(*appEnd));
  ASSERT_TRUE(sink);
  sink->inject(R"({"t":"ra"})");
  sink->setConnected(true);
  sink->setMode(SessionMode::view);
  sink->releaseHeldInput("viewMode");
  testing::runEventsUntil([&] { return calls.size() >= 4; }, std::chrono::seconds(5));
  const std::vector<channels::MethodCall> expected = {
      {"injectInput", argument("json", EncodableValue(std::string(R"({"t":"ra"})")))},
      {"setPeerConnected", argument("connected", EncodableValue(true))},
      {"setInputMode", argument("mode", EncodableValue(std::string("view")))},
      {"releaseHeldInput", argument("reason", EncodableValue(std::string("viewMode")))},
  };
  EXPECT_EQ(calls, expected);

  fail = true;
  sink->inject(R"({"t":"ku","hid":4})");
  sink->inject(R"({"t":"ku","hid":5})");
  sink->releaseHeldInput("sessionClosed");
  testing::runEventsUntil([&] { return calls.size() >= 7 && logs.size() >= 2; }, std::chrono::seconds(5));
  setAppLogSink(previous);
  ASSERT_EQ(logs.size(), 2u);  // one line for the injections, one for the release
  EXPECT_EQ(logs[0].rfind("injectInput failed: ", 0), 0u);
  EXPECT_EQ(logs[1].rfind("releaseHeldInput sessionClosed failed: ", 0), 0u);
  EXPECT_FALSE(hostInputSinkFor(QuelmaPlatform::mac, QuelmaNative(*appEnd)));
}

}  // namespace
}  // namespace quelma
