#pragma once
// What the program answers or rewrites on its command line before anything starts.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quelma::runner {

// "--version": prints "Quelma <version>" to `out` and gives the exit code (0); nothing when the
// arguments do not ask for it.
std::optional<int> answerVersionOption(const std::vector<std::string>& arguments, std::FILE* out);

// The desktop starts Quelma with the link a person opened as its argument (the desktop entry's
// "%u"). An invite link "quelma://j/<code>" becomes "--invite=<code>", which the launch-code
// reader takes; every other argument stays as it is. Whether the code is valid is the reader's
// decision.
std::vector<std::string> withLinksAsInviteOptions(const std::vector<std::string>& arguments);

}  // namespace quelma::runner
