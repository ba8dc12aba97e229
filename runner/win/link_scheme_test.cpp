#include "runner/win/link_scheme.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quelma::runner {
namespace {

// These tests own HKCU\Software\Classes\quelma (in the Wine prefix of the test run).
class LinkSchemeTest : public ::testing::Test {
protected:
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kLinkSchemeKey); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kLinkSchemeKey); }

  static std::optional<std::wstring> read(const std::wstring& subKey, const wchar_t* name) {
    std::wstring key = kLinkSchemeKey;
    if (!subKey.empty()) key += L"\\" + subKey;
    wchar_t data[2048] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::wstring(data);
  }
  static std::optional<std::wstring> command() { return read(L"shell\\open\\command", nullptr); }
};

TEST_F(LinkSchemeTest, WritesTheSchemeOnceAndReplacesAStalePath) {
  const std::wstring program = L"C:\\Program Files\\Quelma App\\quelma.exe";
  EXPECT_TRUE(std::holds_alternative<LinkSchemeWritten>(registerLinkScheme(program)));
  EXPECT_EQ(read(L"", nullptr), L"URL:Quelma");
  EXPECT_EQ(read(L"", L"URL Protocol"), L"");
  EXPECT_EQ(read(L"DefaultIcon", nullptr), L"\"C:\\Program Files\\Quelma App\\quelma.exe\",0");
  EXPECT_EQ(command(), L"\"C:\\Program Files\\Quelma App\\quelma.exe\" \"%1\"");

  EXPECT_TRUE(std::holds_alternative<LinkSchemeUnchanged>(registerLinkScheme(program)))
      << "a second start with nothing moved writes nothing";

  const std::wstring moved = L"D:\\Tools\\quelma.exe";
  EXPECT_TRUE(std::holds_alternative<LinkSchemeWritten>(registerLinkScheme(moved)));
  EXPECT_EQ(command(), L"\"D:\\Tools\\quelma.exe\" \"%1\"");
  EXPECT_EQ(read(L"DefaultIcon", nullptr), L"\"D:\\Tools\\quelma.exe\",0");

  // Another program's command, or one value missing, is put right; the rest stays.
  const std::wstring foreign = L"C:\\evil.exe %1";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Classes\\quelma\\shell\\open\\command", nullptr, REG_SZ,
                            foreign.c_str(), static_cast<DWORD>((foreign.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, kLinkSchemeKey, L"URL Protocol"), ERROR_SUCCESS);
  EXPECT_TRUE(std::holds_alternative<LinkSchemeWritten>(registerLinkScheme(moved)));
  EXPECT_EQ(command(), L"\"D:\\Tools\\quelma.exe\" \"%1\"");
  EXPECT_EQ(read(L"", L"URL Protocol"), L"");
  EXPECT_TRUE(std::holds_alternative<LinkSchemeUnchanged>(registerLinkScheme(moved)));
}

TEST_F(LinkSchemeTest, APathThatCannotBeQuotedSafelyIsRefused) {
  for (const std::wstring& path : {std::wstring(L"quelma.exe"), std::wstring(L"C:\\a\" \"--one-shot.exe"),
                                   std::wstring(L"C:\\a\nb\\quelma.exe"), std::wstring()}) {
    const auto result = registerLinkScheme(path);
    ASSERT_TRUE(std::holds_alternative<LinkSchemeFailed>(result));
    EXPECT_EQ(std::get<LinkSchemeFailed>(result).code, ERROR_BAD_PATHNAME);
  }
  EXPECT_EQ(command(), std::nullopt) << "nothing was written";
}

TEST_F(LinkSchemeTest, TheRunningProgramRegistersItsOwnPath) {
  const auto program = thisProgramPath();
  ASSERT_TRUE(program);
  EXPECT_NE(program->find(L"runner_win_test"), std::wstring::npos);
  EXPECT_TRUE(std::holds_alternative<LinkSchemeWritten>(registerLinkScheme(*program)));
  EXPECT_EQ(command(), linkSchemeCommand(*program));
}

}  // namespace
}  // namespace quelma::runner
