#include "server/src/base/log.h"
#include "server/src/config/config.h"
#include "server/src/server.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

namespace {

void usage() {
  std::cerr << "usage: quelma-server [--config FILE]\n"
               "  The configuration comes from FILE (or $QUELMA_SERVER_CONFIG) and the\n"
               "  QUELMA_SERVER_* environment variables, which win over the file.\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quelma::server;
  std::optional<std::string> configPath;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--config" && i + 1 < argc) {
      configPath = argv[++i];
    } else if (argument.rfind("--config=", 0) == 0) {
      configPath = argument.substr(9);
    } else if (argument == "--help" || argument == "-h") {
      usage();
      return 0;
    } else {
      std::cerr << "quelma-server: unknown argument " << argument << "\n";
      usage();
      return 2;
    }
  }
  if (!configPath) {
    if (const char* fromEnvironment = std::getenv("QUELMA_SERVER_CONFIG"); fromEnvironment && *fromEnvironment) {
      configPath = fromEnvironment;
    }
  }
  ServerConfig config;
  try {
    config = loadConfig(configPath, processEnvironment());
  } catch (const ConfigError& error) {
    std::cerr << "quelma-server: configuration error: " << error.what() << "\n";
    return 2;
  }
  try {
    return runServer(config);
  } catch (const std::exception& error) {
    logError(std::string("quelma-server stopped: ") + error.what());
    return 1;
  }
}
