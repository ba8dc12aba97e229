#include "plugin/core/plugin_log.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quelma::plugin {

void log(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 18);
  line.append("[quelma_native] ");
  line.append(text);
  line.push_back('\n');
#ifdef _WIN32
  OutputDebugStringA(line.c_str());
#endif
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quelma::plugin
