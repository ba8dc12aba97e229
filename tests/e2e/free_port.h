#pragma once
// A loopback port for a TURN server of the test's own.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quelma::testing {

// A port on 127.0.0.1 that is free for both UDP and TCP right now (coturn listens on both).
inline int freeTurnPort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      const int tcp = socket(AF_INET, SOCK_STREAM, 0);
      if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port = ntohs(address.sin_port);
      close(tcp);
    }
    close(udp);
    if (port != 0) return port;
  }
  return 0;
}

}  // namespace quelma::testing
