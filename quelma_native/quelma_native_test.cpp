#include "quelma_native/quelma_native.h"

#include <gtest/gtest.h>

#include "app/base/testing/run_task.h"

namespace quelma {
namespace {

using channels::EncodableMap;
using channels::EncodableValue;
using testing::runTask;

// The plug-in's end of the channel, answering every call with a scripted reply.
class ScriptedPlugin {
public:
  ScriptedPlugin() {
    auto [appEnd, pluginEnd] = channels::InProcessMessenger::createLinkedPair();
    _appEnd = std::move(appEnd);
    _pluginEnd = std::move(pluginEnd);
    channels::MethodChannel(*_pluginEnd, QuelmaNative::channelName)
        .setMethodCallHandler([this](const channels::MethodCall& call, std::unique_ptr<channels::MethodResult> result) {
          calls.push_back(call);
          answer(*result);
        });
  }

  channels::BinaryMessenger& appEnd() { return *_appEnd; }
  void removeHandler() { channels::MethodChannel(*_pluginEnd, QuelmaNative::channelName).setMethodCallHandler({}); }

  std::function<void(channels::MethodResult&)> answer = [](channels::MethodResult& result) { result.success(); };
  std::vector<channels::MethodCall> calls;

private:
  std::unique_ptr<channels::InProcessMessenger> _appEnd;
  std::unique_ptr<channels::InProcessMessenger> _pluginEnd;
};

EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap result;
  for (const auto& [key, value] : entries) result.emplace(EncodableValue(std::string(key)), value);
  return EncodableValue(result);
}

TEST(QuelmaNative, EachOperationSendsItsMethodAndArguments) {
  ScriptedPlugin plugin;
  const QuelmaNative native(plugin.appEnd());
  runTask(native.openPrivacySettings(PrivacyPane::accessibility));
  runTask(native.injectInput("{\"t\":\"ra\"}"));
  runTask(native.setPeerConnected(true));
  runTask(native.setInputMode("view"));
  runTask(native.releaseHeldInput("focus"));
  runTask(native.clipboardWrite("héllo"));
  runTask(native.setAlwaysOnTop(false));
  runTask(native.setLaunchAtLogin(true));
  runTask(native.setKeepRunning(true));
  runTask(native.showWindow());
  runTask(native.quit());
  const std::vector<channels::MethodCall> expected = {
      {"openPrivacySettings", map({{"pane", "accessibility"}})},
      {"injectInput", map({{"json", "{\"t\":\"ra\"}"}})},
      {"setPeerConnected", map({{"connected", true}})},
      {"setInputMode", map({{"mode", "view"}})},
      {"releaseHeldInput", map({{"reason", "focus"}})},
      {"clipboardWrite", map({{"text", "héllo"}})},
      {"setAlwaysOnTop", map({{"onTop", false}})},
      {"setLaunchAtLogin", map({{"enabled", true}})},
      {"setKeepRunning", map({{"keepRunning", true}})},
      {"showWindow", EncodableValue()},
      {"quit", EncodableValue()},
  };
  EXPECT_EQ(plugin.calls, expected);
}

TEST(QuelmaNative, NullRepliesBecomeTheDocumentedDefaults) {
  ScriptedPlugin plugin;
  const QuelmaNative native(plugin.appEnd());
  EXPECT_EQ(runTask(native.getComputerName()), "Mac");
  EXPECT_EQ(runTask(native.clipboardChangeCount()), 0);
  EXPECT_EQ(runTask(native.clipboardRead()), std::nullopt);
  EXPECT_EQ(runTask(native.launchAtLogin()), false);
  EXPECT_EQ(runTask(native.getPermissions()), (PermissionStatus{false, false}));
}

TEST(QuelmaNative, ValuesAreReadStrictly) {
  ScriptedPlugin plugin;
  const QuelmaNative native(plugin.appEnd());
  plugin.answer = [](channels::MethodResult& r) { r.success(map({{"screenRecording", true}, {"inputControl", 1}})); };
  EXPECT_EQ(runTask(native.getPermissions()), (PermissionStatus{true, false})) << "only the boolean true counts";
  plugin.answer = [](channels::MethodResult& r) { r.success(EncodableValue(std::int64_t{42})); };
  EXPECT_EQ(runTask(native.clipboardChangeCount()), 42);
  plugin.answer = [](channels::MethodResult& r) { r.success(EncodableValue("desk-7")); };
  EXPECT_EQ(runTask(native.getComputerName()), "desk-7");
}

TEST(QuelmaNative, FailuresReachTheCallerAsTypedExceptions) {
  ScriptedPlugin plugin;
  const QuelmaNative native(plugin.appEnd());
  plugin.answer = [](channels::MethodResult& r) {
    r.error("clipboard_write_failed", "SetClipboardData failed", EncodableValue(std::int64_t{5}));
  };
  try {
    runTask(native.clipboardWrite("x"));
    FAIL() << "no exception";
  } catch (const NativeCallException& e) {
    EXPECT_EQ(e.code, "clipboard_write_failed");
    EXPECT_EQ(e.message, "SetClipboardData failed");
    EXPECT_EQ(e.details, EncodableValue(std::int64_t{5}));
  }
  plugin.answer = [](channels::MethodResult& r) { r.notImplemented(); };
  EXPECT_THROW(runTask(native.getComputerName()), NativeMissingPluginException);
  plugin.removeHandler();
  EXPECT_THROW(runTask(native.getComputerName()), NativeMissingPluginException);
}

TEST(QuelmaNative, SetInputModeRefusesAnythingButViewOrControlWithoutSending) {
  ScriptedPlugin plugin;
  const QuelmaNative native(plugin.appEnd());
  try {
    runTask(native.setInputMode("View"));
    FAIL() << "no exception";
  } catch (const NativeArgumentError& e) {
    EXPECT_EQ(e.name, "mode");
    EXPECT_EQ(e.message, "must be 'view' or 'control'");
    EXPECT_EQ(e.value, "View");
  }
  EXPECT_TRUE(plugin.calls.empty());
}

}  // namespace
}  // namespace quelma
