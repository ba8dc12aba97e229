#include "plugin/win/win_tray_icon.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/win/testing/test_window.h"

namespace quelma::plugin {
namespace {

using testing::RepeatingStep;
using testing::TestWindow;

// Whether icon 1 of the window is known to the shell: only a shown icon can be modified.
bool trayIconShown(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, kTrayTip);
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(WinTrayIconTest, AddsAndRemovesIconOneOfARealWindow) {
  TestWindow window;
  ASSERT_TRUE(window.alive());
  EXPECT_FALSE(trayIconShown(window.window()));
  ASSERT_TRUE(addTrayIcon(window.window()));
  EXPECT_TRUE(trayIconShown(window.window()));
  deleteTrayIcon(window.window());
  EXPECT_FALSE(trayIconShown(window.window()));
}

TEST(WinTrayIconTest, IconFallsBackFromTheWindowToItsClassToTheSystem) {
  const HICON windowIcon = LoadIconW(nullptr, IDI_WARNING);
  const HICON classSmallIcon = LoadIconW(nullptr, IDI_INFORMATION);

  WNDCLASSEXW withSmallIcon{};
  withSmallIcon.cbSize = sizeof withSmallIcon;
  withSmallIcon.lpfnWndProc = DefWindowProcW;
  withSmallIcon.hInstance = GetModuleHandleW(nullptr);
  withSmallIcon.lpszClassName = L"QuelmaTestWithSmallIcon";
  withSmallIcon.hIconSm = classSmallIcon;
  RegisterClassExW(&withSmallIcon);
  WNDCLASSEXW withoutIcons = withSmallIcon;
  withoutIcons.lpszClassName = L"QuelmaTestWithoutIcons";
  withoutIcons.hIconSm = nullptr;
  RegisterClassExW(&withoutIcons);

  auto create = [](const wchar_t* className) {
    return CreateWindowExW(0, className, L"", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  };
  HWND bare = create(L"QuelmaTestWithoutIcons");
  HWND classed = create(L"QuelmaTestWithSmallIcon");
  HWND own = create(L"QuelmaTestWithSmallIcon");
  SendMessageW(own, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(windowIcon));

  EXPECT_EQ(trayIconFor(own), windowIcon);
  EXPECT_EQ(trayIconFor(classed), classSmallIcon);
  EXPECT_EQ(trayIconFor(bare), LoadIconW(nullptr, IDI_APPLICATION));
  for (HWND window : {bare, classed, own}) DestroyWindow(window);
}

TEST(WinTrayIconTest, MenuHasItsCaptionItemsAndSeparator) {
  HMENU menu = createTrayMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 4);
  struct Item {
    UINT id;
    std::wstring text;
    bool grayed;
    bool separator;
  };
  const Item expected[] = {
      {0, L"Unattended access on", true, false},
      {1, L"Open Quelma", false, false},
      {0, L"", false, true},
      {2, L"Quit Quelma\u2026", false, false},
  };
  for (int i = 0; i < 4; ++i) {
    wchar_t text[64] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 64;
    ASSERT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
    EXPECT_EQ((info.fType & MFT_SEPARATOR) != 0, expected[i].separator) << i;
    if (expected[i].separator) continue;
    EXPECT_EQ(info.wID, expected[i].id) << i;
    EXPECT_EQ(std::wstring(text), expected[i].text) << i;
    EXPECT_EQ((info.fState & MFS_GRAYED) != 0, expected[i].grayed) << i;
  }
  DestroyMenu(menu);
}

// What the tray's callbacks were asked to do.
struct Recorder {
  std::vector<std::string> calls;
  bool confirm = false;
  TrayCallbacks callbacks() {
    return {[this] { calls.push_back("open"); },
            [this] {
              calls.push_back("confirm");
              return confirm;
            },
            [this] { calls.push_back("quit"); }};
  }
};

TEST(WinTrayIconTest, ALeftClickOpensAndOtherMouseMessagesDoNothing) {
  TestWindow window;
  Recorder recorder;
  for (const UINT mouse : {WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_RBUTTONDOWN}) {
    handleTrayCallback(window.window(), MAKELPARAM(mouse, kTrayIconId), recorder.callbacks());
  }
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"open", "open"}));
}

// Picks a menu item with the keyboard once the tray menu is up: the menu's modal loop reads the
// keys queued for its thread.
RepeatingStep chooseFromMenu(HWND window, std::vector<WPARAM> keys) {
  return RepeatingStep([window, keys] {
    if (testing::findVisibleWindow(L"#32768") == nullptr) return false;
    for (const WPARAM key : keys) {
      PostMessageW(window, WM_KEYDOWN, key, 0);
      PostMessageW(window, WM_KEYUP, key, 0xC0000000);
    }
    return true;
  });
}

TEST(WinTrayIconTest, RightClickShowsTheMenuAndDoesWhatWasChosen) {
  TestWindow window;
  struct Case {
    const char* name;
    UINT mouse;
    std::vector<WPARAM> keys;
    bool confirm;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      // From no selection, Up goes to the last item; separators are skipped.
      {"Open Quelma", WM_RBUTTONUP, {VK_UP, VK_UP, VK_RETURN}, false, {"open"}},
      {"Quit Quelma, confirmed", WM_CONTEXTMENU, {VK_UP, VK_RETURN}, true, {"confirm", "quit"}},
      {"Quit Quelma, cancelled", WM_RBUTTONUP, {VK_UP, VK_RETURN}, false, {"confirm"}},
      {"dismissed", WM_RBUTTONUP, {VK_ESCAPE}, false, {}},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    recorder.confirm = c.confirm;
    const RepeatingStep choose = chooseFromMenu(window.window(), c.keys);
    handleTrayCallback(window.window(), MAKELPARAM(c.mouse, kTrayIconId), recorder.callbacks());
    EXPECT_EQ(recorder.calls, c.calls) << c.name;
    EXPECT_EQ(testing::findVisibleWindow(L"#32768"), nullptr) << c.name << ": the menu is gone";
    testing::pumpPending();
  }
}

}  // namespace
}  // namespace quelma::plugin
