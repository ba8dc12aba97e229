#include "runner/win/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <climits>

namespace quelma::runner {

std::string utf8FromUtf16(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string result(static_cast<std::size_t>(needed), '\0');
  const int written =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, result.data(), needed, nullptr, nullptr);
  if (written <= 0) return {};
  result.resize(static_cast<std::size_t>(written));
  return result;
}

std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine) {
  std::vector<std::string> arguments;
  if (commandLine == nullptr) return arguments;
  int count = 0;
  wchar_t** words = CommandLineToArgvW(commandLine, &count);
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8FromUtf16(words[i]));
  LocalFree(words);
  return arguments;
}

std::vector<std::string> commandLineArguments() { return argumentsFromCommandLine(GetCommandLineW()); }

}  // namespace quelma::runner
