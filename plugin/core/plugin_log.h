#pragma once
// The plug-in's one log function: "[quelma_native] " + text + a line feed, written as one piece to
// standard error (and to the debugger output on Windows). Safe from any thread; takes no lock.

#include <string_view>

namespace quelma::plugin {

void log(std::string_view text);

}  // namespace quelma::plugin
