#include "plugin/win/win_platform_services.h"

#include <gtest/gtest.h>

#include <string>

#include "plugin/win/testing/test_window.h"
#include "plugin/win/win_text.h"

namespace quelma::plugin {
namespace {

using testing::RepeatingStep;
using testing::TestWindow;

bool topmost(HWND window) { return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

TEST(WinPlatformServicesTest, TheMainWindowIsTheRootAncestorOfTheView) {
  TestWindow window;
  WinPlatformServices services(window.view());
  EXPECT_EQ(services.mainWindow(), window.window());
  EXPECT_TRUE(services.hasMainWindow());

  // Re-parenting after registration is followed: the root is looked up on every use.
  TestWindow other;
  SetParent(window.view(), other.window());
  EXPECT_EQ(services.mainWindow(), other.window());
}

TEST(WinPlatformServicesTest, WithoutAViewThereIsNoMainWindow) {
  WinPlatformServices services(nullptr);
  EXPECT_FALSE(services.hasMainWindow());
  EXPECT_FALSE(services.mainWindowHidden());
  EXPECT_EQ(services.setAlwaysOnTop(true), SystemError{1400});
  EXPECT_FALSE(services.showWithAttention());
  EXPECT_FALSE(services.showTrayIcon({}));
  EXPECT_NE(services.dispatcher().window(), nullptr) << "the dispatcher does not need the main window";
}

TEST(WinPlatformServicesTest, AlwaysOnTopSetsAndClearsTheTopmostStyle) {
  TestWindow window;
  WinPlatformServices services(window.view());
  ASSERT_EQ(services.setAlwaysOnTop(true), std::nullopt);
  EXPECT_TRUE(topmost(window.window()));
  ASSERT_EQ(services.setAlwaysOnTop(false), std::nullopt);
  EXPECT_FALSE(topmost(window.window()));

  // A hidden window is first shown minimised, so that the indicator it carries can be seen.
  services.hideMainWindow();
  ASSERT_TRUE(services.mainWindowHidden());
  ASSERT_EQ(services.setAlwaysOnTop(true), std::nullopt);
  EXPECT_TRUE(topmost(window.window()));
  EXPECT_TRUE(IsWindowVisible(window.window()));
  EXPECT_TRUE(IsIconic(window.window()));
}

TEST(WinPlatformServicesTest, HiddenOrMinimisedWindowsComeBack) {
  TestWindow window;
  WinPlatformServices services(window.view());
  struct Case {
    const char* name;
    int state;
    bool attention;
  };
  const Case cases[] = {
      {"hidden, bring to front", SW_HIDE, false},
      {"minimised, bring to front", SW_MINIMIZE, false},
      {"hidden, show with attention", SW_HIDE, true},
      {"minimised, show with attention", SW_MINIMIZE, true},
  };
  for (const Case& c : cases) {
    ShowWindow(window.window(), c.state);
    if (c.attention) {
      EXPECT_TRUE(services.showWithAttention()) << c.name;
    } else {
      services.bringToFront();
    }
    EXPECT_TRUE(IsWindowVisible(window.window())) << c.name;
    EXPECT_FALSE(IsIconic(window.window())) << c.name;
    EXPECT_FALSE(services.mainWindowHidden()) << c.name;
  }
}

TEST(WinPlatformServicesTest, CloseAndQuitArePostedNotRun) {
  TestWindow window;
  WinPlatformServices services(window.view());
  services.postClose();
  MSG message{};
  ASSERT_TRUE(PeekMessageW(&message, window.window(), WM_CLOSE, WM_CLOSE, PM_REMOVE));
  EXPECT_EQ(message.hwnd, window.window());
  EXPECT_TRUE(window.alive());

  services.postQuit();
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 0u);
}

TEST(WinPlatformServicesTest, ComputerNameIsThePhysicalDnsHostName) {
  WinPlatformServices services(nullptr);
  const auto name = services.computerName();
  ASSERT_TRUE(std::holds_alternative<std::string>(name));
  EXPECT_FALSE(std::get<std::string>(name).empty());
  wchar_t expected[256] = {};
  DWORD size = 256;
  ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, expected, &size));
  EXPECT_EQ(std::get<std::string>(name), utf8FromUtf16(expected));
}

TEST(WinPlatformServicesTest, QuitConfirmationAsksWithCancelAsTheDefault) {
  TestWindow window;
  WinPlatformServices services(window.view());
  for (const int answer : {IDCANCEL, IDOK}) {
    std::wstring text;
    HWND owner = nullptr;
    LONG_PTR cancelStyle = 0;
    const RepeatingStep answerBox([&] {
      HWND box = testing::findVisibleWindow(L"#32770", kQuitConfirmTitle);
      if (box == nullptr) return false;
      wchar_t buffer[512] = {};
      GetDlgItemTextW(box, 0xFFFF, buffer, 512);  // the message box's text control
      text = buffer;
      owner = GetWindow(box, GW_OWNER);
      cancelStyle = GetWindowLongPtrW(GetDlgItem(box, IDCANCEL), GWL_STYLE);
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, answer)));
      return true;
    });
    EXPECT_EQ(services.confirmQuit(), answer == IDOK);
    EXPECT_EQ(text, kQuitConfirmText);
    EXPECT_EQ(owner, window.window());
    EXPECT_EQ(cancelStyle & 0x0F, BS_DEFPUSHBUTTON) << "Cancel is the default button";
  }
}

}  // namespace
}  // namespace quelma::plugin
