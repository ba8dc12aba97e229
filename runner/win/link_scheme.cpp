#include "runner/win/link_scheme.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <array>
#include <cwctype>

namespace quelma::runner {

namespace {

struct Value {
  const wchar_t* subKey;  // under kLinkSchemeKey; empty: the key itself
  const wchar_t* name;    // null: the key's default value
  std::wstring data;
};

bool absoluteWindowsPath(const std::wstring& path) {
  const bool drive = path.size() > 3 && std::iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
  const bool share = path.size() > 2 && path[0] == L'\\' && path[1] == L'\\';
  return drive || share;
}

bool quotable(const std::wstring& path) {
  for (const wchar_t c : path) {
    if (c == L'"' || c < 0x20 || c == 0x7f) return false;
  }
  return absoluteWindowsPath(path);
}

std::wstring keyPath(const wchar_t* subKey) {
  std::wstring path = kLinkSchemeKey;
  if (*subKey) path += std::wstring(L"\\") + subKey;
  return path;
}

// True when the value is a string of exactly `data`.
bool holds(const Value& value) {
  std::wstring stored(value.data.size() + 2, L'\0');
  DWORD size = static_cast<DWORD>(stored.size() * sizeof(wchar_t));
  DWORD type = 0;
  // No RRF_RT_* expansion: a REG_EXPAND_SZ counts as different and is rewritten as a plain string.
  if (RegGetValueW(HKEY_CURRENT_USER, keyPath(value.subKey).c_str(), value.name, RRF_RT_REG_SZ | RRF_NOEXPAND, &type,
                   stored.data(), &size) != ERROR_SUCCESS) {
    return false;
  }
  stored.resize(size / sizeof(wchar_t));
  while (!stored.empty() && stored.back() == L'\0') stored.pop_back();
  return type == REG_SZ && stored == value.data;
}

LSTATUS write(const Value& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, keyPath(value.subKey).c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, value.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data.c_str()),
                          static_cast<DWORD>((value.data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status;
}

}  // namespace

std::wstring linkSchemeCommand(const std::wstring& programPath) { return L"\"" + programPath + L"\" \"%1\""; }

LinkSchemeResult registerLinkScheme(const std::wstring& programPath) {
  if (!quotable(programPath)) return LinkSchemeFailed{ERROR_BAD_PATHNAME};
  const std::array<Value, 4> values{{
      {L"", nullptr, L"URL:Quelma"},
      {L"", L"URL Protocol", L""},
      {L"DefaultIcon", nullptr, L"\"" + programPath + L"\",0"},
      {L"shell\\open\\command", nullptr, linkSchemeCommand(programPath)},
  }};
  bool wrote = false;
  for (const Value& value : values) {
    if (holds(value)) continue;
    if (const LSTATUS status = write(value); status != ERROR_SUCCESS) return LinkSchemeFailed{status};
    wrote = true;
  }
  if (!wrote) return LinkSchemeUnchanged{};
  // Tell the shell that an association changed, so open windows see it without a restart.
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return LinkSchemeWritten{};
}

std::optional<std::wstring> thisProgramPath() {
  // MAX_PATH first, doubling while the path does not fit (long paths may exceed it).
  std::wstring path(MAX_PATH, L'\0');
  while (path.size() <= 0x8000) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
  return std::nullopt;
}

}  // namespace quelma::runner
