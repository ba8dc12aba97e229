#include "plugin/win/win_launch_at_login.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace quelma::plugin {
namespace {

// These tests own the value "Quelma" of the current user's Run key (a Wine prefix of the test run).
class LaunchAtLoginTest : public ::testing::Test {
protected:
  void SetUp() override { removeValue(); }
  void TearDown() override { removeValue(); }

  static void removeValue() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKeyPath, kRunValueName); }

  static void putValue(DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKeyPath, kRunValueName, type, data, size), ERROR_SUCCESS);
  }

  static std::optional<std::wstring> storedString() {
    wchar_t data[2048] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKeyPath, kRunValueName, RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::wstring(data);
  }
};

TEST_F(LaunchAtLoginTest, WritesReadsAndRemovesTheQuotedProgramPath) {
  EXPECT_FALSE(launchAtLoginEnabled());
  EXPECT_EQ(setLaunchAtLoginEnabled(false), std::nullopt) << "removing a value that is not there succeeds";

  ASSERT_EQ(setLaunchAtLoginEnabled(true), std::nullopt);
  EXPECT_TRUE(launchAtLoginEnabled());
  wchar_t program[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  EXPECT_EQ(storedString(), L"\"" + std::wstring(program) + L"\"");
  EXPECT_EQ(runningProgramPath(nullptr), std::wstring(program));

  EXPECT_EQ(setLaunchAtLoginEnabled(true), std::nullopt) << "writing again replaces the value";
  EXPECT_EQ(setLaunchAtLoginEnabled(false), std::nullopt);
  EXPECT_FALSE(launchAtLoginEnabled());
  EXPECT_EQ(storedString(), std::nullopt);
}

TEST_F(LaunchAtLoginTest, AnyStringValueCountsAndNothingElseDoes) {
  const std::wstring elsewhere = L"\"C:\\Other Place\\quelma.exe\"";
  putValue(REG_SZ, elsewhere.c_str(), static_cast<DWORD>((elsewhere.size() + 1) * sizeof(wchar_t)));
  EXPECT_TRUE(launchAtLoginEnabled()) << "the path is not compared with the running program";

  const DWORD number = 1;
  putValue(REG_DWORD, &number, sizeof number);
  EXPECT_FALSE(launchAtLoginEnabled());
  EXPECT_EQ(setLaunchAtLoginEnabled(false), std::nullopt);
}

}  // namespace
}  // namespace quelma::plugin
