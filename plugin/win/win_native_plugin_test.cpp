// The plug-in DLL as the runner uses it: loaded, registered through its plain-named export with a
// registrar whose window-procedure delegates are fed by a real top-level window, and called over
// the method channel.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "channels/plugin_registrar.h"
#include "plugin/win/testing/test_window.h"
#include "plugin/win/win_launch_at_login.h"
#include "plugin/win/win_tray_icon.h"

namespace quelma::plugin {
namespace {

using channels::EncodableMap;
using channels::EncodableValue;
using channels::MethodReply;
using testing::TestWindow;

using RegisterFunction = void (*)(channels::QuelmaRegistrarHandle*);

RegisterFunction registrationEntry() {
  static HMODULE plugin = LoadLibraryW(QUELMA_NATIVE_PLUGIN_DLL);
  if (plugin == nullptr) return nullptr;
  // Through the generic function-pointer type, which every function type may be cast from.
  return reinterpret_cast<RegisterFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(plugin, "QuelmaNativePluginCApiRegisterWithRegistrar")));
}

bool trayIconShown(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, kTrayTip);
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

EncodableValue map(const char* key, EncodableValue value) {
  EncodableMap result;
  result.emplace(EncodableValue(std::string(key)), std::move(value));
  return EncodableValue(std::move(result));
}

MethodReply ok(EncodableValue value = {}) { return channels::MethodSuccess{std::move(value)}; }

class WinNativePluginTest : public ::testing::Test {
protected:
  WinNativePluginTest()
      : window([this](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> std::optional<LRESULT> {
          // The runner's window procedure: the plug-ins' delegates see every message first.
          if (!registrar) return std::nullopt;
          return registrar->handleTopLevelWindowMessage(hwnd, message, wparam, lparam);
        }) {
    auto [appEnd, pluginEnd] = channels::InProcessMessenger::createLinkedPair();
    app = std::move(appEnd);
    pluginSide = std::move(pluginEnd);
    registrar = std::make_unique<channels::SimplePluginRegistrar>(*pluginSide, window.view());
    const RegisterFunction entry = registrationEntry();
    if (entry != nullptr) entry(channels::handleFor(registrar.get()));
  }

  ~WinNativePluginTest() override {
    registrar.reset();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKeyPath, kRunValueName);
  }

  MethodReply call(const std::string& method, EncodableValue arguments = {}) {
    std::optional<MethodReply> reply;
    channels::MethodChannel(*app, "quelma_native/methods")
        .invokeMethod(method, std::move(arguments), [&](MethodReply r) { reply = std::move(r); });
    EXPECT_TRUE(reply.has_value()) << method << " was not answered at once";
    return reply.value_or(channels::MethodMissingPlugin{});
  }

  TestWindow window;
  std::unique_ptr<channels::InProcessMessenger> app;
  std::unique_ptr<channels::InProcessMessenger> pluginSide;
  std::unique_ptr<channels::SimplePluginRegistrar> registrar;
};

TEST_F(WinNativePluginTest, RegistersThroughItsPlainExportWithADispatcherWindow) {
  ASSERT_NE(registrationEntry(), nullptr) << "the DLL or its unmangled export is missing";
  EXPECT_NE(FindWindowExW(HWND_MESSAGE, nullptr, L"QuelmaNativeDispatcherWindow", nullptr), nullptr);
  const MethodReply name = call("getComputerName");
  ASSERT_TRUE(std::holds_alternative<channels::MethodSuccess>(name));
  EXPECT_FALSE(std::get<std::string>(std::get<channels::MethodSuccess>(name).value).empty());

  registrar.reset();
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"QuelmaNativeDispatcherWindow", nullptr), nullptr)
      << "the plug-in's destruction disposed of its dispatcher";
  EXPECT_EQ(call("getComputerName"), MethodReply(channels::MethodMissingPlugin{}));
}

TEST_F(WinNativePluginTest, CloseWithKeepRunningHidesTheWindowUntilQuitReallyClosesIt) {
  ASSERT_EQ(call("setKeepRunning", map("keepRunning", true)), ok());
  EXPECT_TRUE(trayIconShown(window.window()));

  for (int attempt = 0; attempt < 2; ++attempt) {
    SendMessageW(window.window(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(window.alive()) << "kept running in the tray";
    EXPECT_FALSE(IsWindowVisible(window.window()));
  }
  // A click on the tray icon brings it back.
  SendMessageW(window.window(), kTrayCallbackMessage, kTrayIconId, MAKELPARAM(WM_LBUTTONUP, kTrayIconId));
  EXPECT_TRUE(IsWindowVisible(window.window()));

  ASSERT_EQ(call("quit"), ok());
  EXPECT_TRUE(window.alive()) << "the reply comes first; the close is only posted";
  MSG message{};
  EXPECT_TRUE(PeekMessageW(&message, window.window(), WM_CLOSE, WM_CLOSE, PM_NOREMOVE));
  EXPECT_TRUE(testing::pumpUntil([&] { return !window.alive(); })) << "quitting closes even with keep-running";
}

TEST_F(WinNativePluginTest, KeepRunningOffRemovesTheIconAndShowsTheWindow) {
  ASSERT_EQ(call("setKeepRunning", map("keepRunning", true)), ok());
  SendMessageW(window.window(), WM_CLOSE, 0, 0);
  ASSERT_FALSE(IsWindowVisible(window.window()));
  ASSERT_EQ(call("setKeepRunning", map("keepRunning", false)), ok());
  EXPECT_FALSE(trayIconShown(window.window()));
  EXPECT_TRUE(IsWindowVisible(window.window()));
  SendMessageW(window.window(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(window.alive()) << "without keep-running a close closes";
}

TEST_F(WinNativePluginTest, DestructionRemovesTheTrayIcon) {
  ASSERT_EQ(call("setKeepRunning", map("keepRunning", true)), ok());
  ASSERT_TRUE(trayIconShown(window.window()));
  registrar.reset();
  EXPECT_FALSE(trayIconShown(window.window()));
  EXPECT_TRUE(window.alive());
}

TEST_F(WinNativePluginTest, MethodsReachTheSystem) {
  ASSERT_EQ(call("setAlwaysOnTop", map("onTop", true)), ok());
  EXPECT_NE(GetWindowLongPtrW(window.window(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  ASSERT_EQ(call("setAlwaysOnTop", map("onTop", false)), ok());
  EXPECT_EQ(GetWindowLongPtrW(window.window(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

  ShowWindow(window.window(), SW_MINIMIZE);
  ASSERT_EQ(call("showWindow"), ok());
  EXPECT_FALSE(IsIconic(window.window()));

  const MethodReply before = call("clipboardChangeCount");
  ASSERT_EQ(call("clipboardWrite", map("text", "über")), ok());
  EXPECT_EQ(call("clipboardRead"), ok("über"));
  const MethodReply after = call("clipboardChangeCount");
  ASSERT_TRUE(std::holds_alternative<channels::MethodSuccess>(after));
  EXPECT_GT(std::get<std::int64_t>(std::get<channels::MethodSuccess>(after).value),
            std::get<std::int64_t>(std::get<channels::MethodSuccess>(before).value));

  ASSERT_EQ(call("setLaunchAtLogin", map("enabled", true)), ok());
  EXPECT_EQ(call("launchAtLogin"), ok(true));
  ASSERT_EQ(call("setLaunchAtLogin", map("enabled", false)), ok());
  EXPECT_EQ(call("launchAtLogin"), ok(false));
}

}  // namespace
}  // namespace quelma::plugin
