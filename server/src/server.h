#pragma once
// quelma-server as a whole: every part built, served, and stopped on a signal.

#include "server/src/config/config.h"

namespace quelma::server {

// Builds every part of the server, serves until SIGINT or SIGTERM, and answers the exit code.
// Once it accepts connections it prints "quelma-server: listening on <url>" to standard output.
int runServer(const ServerConfig& config);

}  // namespace quelma::server
