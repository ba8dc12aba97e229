// The runner's window hook on Windows, with a real top-level window whose procedure does what the
// Qt window does: every message is offered through WindowMessageForwarder first (QWidget::
// nativeEvent), and a WM_CLOSE that no delegate answered becomes Qt's close event, whose handler
// calls offerClose. The plug-in DLL is registered on the registrar as the runner registers it.
#include "runner/win/window_message_forwarder.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "plugin/win/testing/test_window.h"
#include "plugin/win/win_tray_icon.h"

namespace quelma::runner {
namespace {

using channels::EncodableMap;
using channels::EncodableValue;
using channels::MethodReply;
using plugin::kTrayCallbackMessage;
using plugin::kTrayIconId;
using plugin::testing::TestWindow;

using RegisterFunction = void (*)(channels::QuelmaRegistrarHandle*);

RegisterFunction registrationEntry() {
  static HMODULE plugin = LoadLibraryW(QUELMA_NATIVE_PLUGIN_DLL);
  if (plugin == nullptr) return nullptr;
  return reinterpret_cast<RegisterFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(plugin, "QuelmaNativePluginCApiRegisterWithRegistrar")));
}

struct Seen {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  bool operator==(const Seen&) const = default;
};

class WindowHookTest : public ::testing::Test {
protected:
  WindowHookTest()
      : window([this](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> std::optional<LRESULT> {
          const MSG native{hwnd, message, wparam, lparam, 0, {}};
          LRESULT result = 0;
          if (forwarder.forward(native, &result)) return result;
          if (message == WM_CLOSE) {
            if (forwarder.offerClose(hwnd)) return 0;
            ++closeEvents;  // accepted: the default procedure destroys the window
          }
          return std::nullopt;
        }) {
    auto [appEnd, pluginEnd] = channels::InProcessMessenger::createLinkedPair();
    app = std::move(appEnd);
    pluginSide = std::move(pluginEnd);
    registrar = std::make_unique<channels::SimplePluginRegistrar>(*pluginSide, window.view());
    forwarder.setRegistrar(registrar.get());
  }

  ~WindowHookTest() override {
    forwarder.setRegistrar(nullptr);
    registrar.reset();
  }

  // Records the messages the plug-in cares about; answers only the tray callback.
  void recordMessages() {
    registrar->registerTopLevelWindowProcDelegate(
        [this](void*, unsigned message, uintptr_t wparam, intptr_t lparam) -> std::optional<intptr_t> {
          if (message == kTrayCallbackMessage || message == taskbarCreated || message == WM_CLOSE ||
              message == WM_ENDSESSION) {
            seen.push_back({message, wparam, lparam});
          }
          if (message == kTrayCallbackMessage) return 0;
          return std::nullopt;
        });
  }

  MethodReply call(const std::string& method, EncodableValue arguments = {}) {
    std::optional<MethodReply> reply;
    channels::MethodChannel(*app, "quelma_native/methods")
        .invokeMethod(method, std::move(arguments), [&](MethodReply r) { reply = std::move(r); });
    return reply.value_or(channels::MethodMissingPlugin{});
  }

  const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  WindowMessageForwarder forwarder;
  int closeEvents = 0;
  std::vector<Seen> seen;
  TestWindow window;
  std::unique_ptr<channels::InProcessMessenger> app;
  std::unique_ptr<channels::InProcessMessenger> pluginSide;
  std::unique_ptr<channels::SimplePluginRegistrar> registrar;
};

// The title bar follows the app mode at creation and whenever the system says it changed.
TEST_F(WindowHookTest, TheTitleBarFollowsTheSystemsAppMode) {
  constexpr const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  DWORD saved = 0;
  DWORD size = sizeof saved;
  const bool hadValue =
      RegGetValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &saved, &size) == 0;
  auto put = [&](DWORD light) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &light, sizeof light), 0);
  };
  put(0);
  forwarder.windowCreated(window.window());
  EXPECT_EQ(forwarder.appliedTheme(), true);
  put(1);
  SendMessageW(window.window(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  EXPECT_EQ(forwarder.appliedTheme(), false);
  put(0);
  SendMessageW(window.window(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Policy"));
  EXPECT_EQ(forwarder.appliedTheme(), false) << "another setting changes nothing";
  SendMessageW(window.window(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_EQ(forwarder.appliedTheme(), true);
  if (hadValue) {
    put(saved);
  } else {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
  }
}

TEST_F(WindowHookTest, TheDelegatesSeeTrayTaskbarSessionEndAndCloseOnce) {
  recordMessages();
  const LPARAM click = MAKELPARAM(WM_LBUTTONUP, kTrayIconId);
  EXPECT_EQ(SendMessageW(window.window(), kTrayCallbackMessage, kTrayIconId, click), 0);
  SendMessageW(window.window(), taskbarCreated, 0, 0);
  SendMessageW(window.window(), WM_ENDSESSION, TRUE, 0);
  SendMessageW(window.window(), WM_CLOSE, 0, 0);

  const std::vector<Seen> expected{
      {kTrayCallbackMessage, kTrayIconId, click}, {taskbarCreated, 0, 0}, {WM_ENDSESSION, TRUE, 0}, {WM_CLOSE, 0, 0}};
  EXPECT_EQ(seen, expected) << "WM_CLOSE is offered once, not again by the close event after it";
  EXPECT_EQ(closeEvents, 1);
  EXPECT_FALSE(window.alive());
}

TEST_F(WindowHookTest, ACloseOfTheProgramsOwnIsOfferedAndADelegateMayKeepTheWindow) {
  bool keep = true;
  registrar->registerTopLevelWindowProcDelegate(
      [&keep](void*, unsigned message, uintptr_t, intptr_t) -> std::optional<intptr_t> {
        if (message == WM_CLOSE && keep) return 0;
        return std::nullopt;
      });
  EXPECT_TRUE(forwarder.offerClose(window.window()));
  keep = false;
  EXPECT_FALSE(forwarder.offerClose(window.window()));

  forwarder.setRegistrar(nullptr);
  SendMessageW(window.window(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(window.alive()) << "without a registrar the window closes as usual";
}

TEST_F(WindowHookTest, TheTrayCallbackReachesThePluginThroughTheHook) {
  const RegisterFunction entry = registrationEntry();
  ASSERT_NE(entry, nullptr) << "the plug-in DLL or its export is missing";
  entry(channels::handleFor(registrar.get()));
  EncodableMap keepRunning;
  keepRunning.emplace(EncodableValue(std::string("keepRunning")), EncodableValue(true));
  ASSERT_EQ(call("setKeepRunning", EncodableValue(keepRunning)), MethodReply(channels::MethodSuccess{}));

  SendMessageW(window.window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(window.alive()) << "kept running in the tray";
  EXPECT_FALSE(IsWindowVisible(window.window()));
  EXPECT_EQ(closeEvents, 0);

  // A left click on the tray icon, as the shell sends it to the window.
  SendMessageW(window.window(), kTrayCallbackMessage, kTrayIconId, MAKELPARAM(WM_LBUTTONUP, kTrayIconId));
  EXPECT_TRUE(IsWindowVisible(window.window()));

  ASSERT_EQ(call("quit"), MethodReply(channels::MethodSuccess{}));
  EXPECT_TRUE(plugin::testing::pumpUntil([&] { return !window.alive(); }));
  EXPECT_EQ(closeEvents, 1);
}

}  // namespace
}  // namespace quelma::runner
