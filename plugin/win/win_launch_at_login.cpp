#include "plugin/win/win_launch_at_login.h"

#include <windows.h>

namespace quelma::plugin {

bool launchAtLoginEnabled() {
  DWORD size = 0;
  return RegGetValueW(HKEY_CURRENT_USER, kRunKeyPath, kRunValueName, RRF_RT_REG_SZ, nullptr, nullptr, &size) ==
         ERROR_SUCCESS;
}

std::optional<std::wstring> runningProgramPath(unsigned long* error) {
  // MAX_PATH first, doubling until the path fits (long paths are allowed to exceed it).
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    SetLastError(0);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      // A failure is never reported as success, even when the system leaves no code.
      if (error) *error = GetLastError() != 0 ? GetLastError() : ERROR_PATH_NOT_FOUND;
      return std::nullopt;
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 0x8000) {  // beyond the longest path the system has
      if (error) *error = ERROR_INSUFFICIENT_BUFFER;
      return std::nullopt;
    }
    path.resize(path.size() * 2);
  }
}

std::optional<SystemError> setLaunchAtLoginEnabled(bool enabled) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return SystemError{status};

  if (enabled) {
    unsigned long error = 0;
    if (const auto path = runningProgramPath(&error)) {
      const std::wstring data = L"\"" + *path + L"\"";
      status = RegSetValueExW(key, kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    } else {
      status = static_cast<LSTATUS>(error);
    }
  } else {
    status = RegDeleteValueW(key, kRunValueName);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return SystemError{status};
  return std::nullopt;
}

}  // namespace quelma::plugin
