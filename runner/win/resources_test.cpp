// The resources quelma.rc gives the program, read back from this test program, which carries them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/win/resource.h"

namespace {

std::string resourceText(LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(nullptr, name, type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const auto* bytes = static_cast<const char*>(LockResource(loaded));
  return bytes ? std::string(bytes, SizeofResource(nullptr, found)) : std::string();
}

std::wstring versionString(const std::vector<BYTE>& block, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr) {
    return L"<missing>";
  }
  return std::wstring(value, wcsnlen(value, length));
}

TEST(RunnerResourcesTest, IconGroupHoldsSevenSizes) {
  const std::string group = resourceText(MAKEINTRESOURCEW(IDI_APP_ICON), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_GE(group.size(), 6u);
  EXPECT_EQ(static_cast<unsigned char>(group[4]) | (static_cast<unsigned char>(group[5]) << 8), 7);
  for (const int size : {16, 32, 256}) {
    HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON, size, size, 0);
    EXPECT_NE(icon, nullptr) << size;
    if (icon) DestroyIcon(static_cast<HICON>(icon));
  }
}

TEST(RunnerResourcesTest, ManifestAsksForInvokerRightsPerMonitorDpiAndWindowsTen) {
  const std::string manifest = resourceText(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  EXPECT_NE(manifest.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
}

TEST(RunnerResourcesTest, VersionBlockNamesThisRelease) {
  wchar_t program[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(program, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(3, 1));   // 1.3
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(11, 3));  // .3.11
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  EXPECT_EQ(versionString(block, L"FileVersion"), L"1.3.3.11");
  EXPECT_EQ(versionString(block, L"ProductVersion"), L"1.3.3+11");
  EXPECT_EQ(versionString(block, L"ProductName"), L"Quelma");
  EXPECT_EQ(versionString(block, L"CompanyName"), QUELMA_EXPECTED_COMPANY_NAME);
}

}  // namespace
