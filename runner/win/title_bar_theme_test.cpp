#include "runner/win/title_bar_theme.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quelma::runner {
namespace {

// Owns the current user's "AppsUseLightTheme" for the test and puts back what was there.
class TitleBarThemeTest : public ::testing::Test {
protected:
  void SetUp() override {
    DWORD size = sizeof saved;
    hadValue = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKeyPath, kAppsUseLightThemeValue, RRF_RT_REG_DWORD, nullptr,
                            &saved, &size) == ERROR_SUCCESS;
  }
  void TearDown() override {
    if (hadValue) {
      put(REG_DWORD, &saved, sizeof saved);
    } else {
      remove();
    }
  }

  static void put(DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalizeKeyPath, kAppsUseLightThemeValue, type, data, size),
              ERROR_SUCCESS);
  }
  static void remove() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalizeKeyPath, kAppsUseLightThemeValue); }

  bool hadValue = false;
  DWORD saved = 0;
};

TEST_F(TitleBarThemeTest, FollowsTheAppsUseLightThemeValue) {
  const DWORD dark = 0;
  const DWORD light = 1;
  const wchar_t text[] = L"0";
  struct Case {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {"dark", REG_DWORD, &dark, sizeof dark, true},
      {"light", REG_DWORD, &light, sizeof light, false},
      {"not a number", REG_SZ, text, sizeof text, std::nullopt},
      {"missing", REG_NONE, nullptr, 0, std::nullopt},
  };
  HWND window = CreateWindowExW(0, L"STATIC", L"theme", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  for (const Case& c : cases) {
    if (c.data == nullptr) {
      remove();
    } else {
      put(c.type, c.data, c.size);
    }
    EXPECT_EQ(systemAppsUseDarkTheme(), c.expected) << c.name;
    EXPECT_EQ(applyTitleBarTheme(window), c.expected) << c.name;
  }
  DestroyWindow(window);
}

}  // namespace
}  // namespace quelma::runner
