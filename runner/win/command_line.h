#pragma once
// The application's entry-point arguments: the command line after the program name, split the
// way the system splits it, each argument as UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace quelma::runner {

// The process's own command line (GetCommandLineW).
std::vector<std::string> commandLineArguments();
// `commandLine` as a program receives it, its first word being the program.
std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine);
// Strict UTF-16 to UTF-8: text that is not well-formed UTF-16 (a lone surrogate) gives an empty
// text rather than a silently altered argument.
std::string utf8FromUtf16(std::wstring_view text);

}  // namespace quelma::runner
