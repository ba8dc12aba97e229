#pragma once
// A launch through a quelma:// link comes from a web page or a mail: the desktop (the Windows
// scheme's command, the desktop entry's "%u") puts the link first, and whatever follows it came
// from the link too, not from a person (a quote in a link ends the quoted argument on Windows).
// Such a launch keeps the link alone, so no option ("--headless", "--accept-from", a profile) is
// smuggled in through a link. Plain C++: the Windows pieces and the Linux program share it.

#include <string>
#include <string_view>
#include <vector>

namespace quelma::runner {

inline bool isSchemeLink(std::string_view argument) {
  constexpr std::string_view scheme = "quelma:";
  if (argument.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = argument[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

// `arguments` without the program; the link alone when the first one is a quelma: link.
inline std::vector<std::string> schemeLaunchArguments(std::vector<std::string> arguments) {
  if (!arguments.empty() && isSchemeLink(arguments.front())) arguments.resize(1);
  return arguments;
}

}  // namespace quelma::runner
