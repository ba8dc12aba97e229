#pragma once
// Relay tests' own network: a coturn on loopback with the time-limited credentials it checks, and a
// UDP hop of the test's own to put in front of it (a slow link, an outage).

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/testing/run_task.h"
#include "app/session/webrtc/webrtc_types.h"

namespace quelma::testing {

inline bool udpPortInUse(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool inUse = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
  ::close(fd);
  return inUse;
}

inline int freeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline std::string randomSecret() {
  unsigned char bytes[24];
  RAND_bytes(bytes, sizeof bytes);
  return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex().toStdString();
}

// coturn's REST credentials: "expiry:name" and base64(HMAC-SHA1(secret, user name)).
inline IceServer turnServer(int port, const std::string& secret) {
  const std::string username = std::to_string(std::time(nullptr) + 3600) + ":quelma-test";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(username.data()), username.size(), digest, &length);
  const std::string credential =
      QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toBase64().toStdString();
  return IceServer{{"turn:127.0.0.1:" + std::to_string(port) + "?transport=udp"}, username, credential};
}

// coturn, relaying on loopback only. Stopped when dropped.
class TestRelayServer {
public:
  TestRelayServer() : _port(freeUdpPort()), _secret(randomSecret()) {}
  ~TestRelayServer() {
    if (qEnvironmentVariableIsSet("QUELMA_KEEP_TURN_LOG"))
      QFile::copy(_directory.filePath("turn.log"), "/tmp/webrtc-turn.log");
    if (_turn.state() == QProcess::NotRunning) return;
    _turn.terminate();
    if (!_turn.waitForFinished(5000)) _turn.kill();
  }

  // Empty when it is up and listening, else what went wrong.
  std::string start() {
    if (!_directory.isValid()) return "no temporary directory";
    const int relayBase = 40000 + (_port % 20000);
    _turn.setProgram("turnserver");
    _turn.setArguments({"-n",
                        "--listening-ip=127.0.0.1",
                        "--relay-ip=127.0.0.1",
                        "--listening-port=" + QString::number(_port),
                        "--min-port=" + QString::number(relayBase),
                        "--max-port=" + QString::number(relayBase + 200),
                        "--use-auth-secret",
                        QString::fromStdString("--static-auth-secret=" + _secret),
                        "--realm=quelma",
                        "--no-cli",
                        "--no-tls",
                        "--no-dtls",
                        "--no-tcp",
                        "--allow-loopback-peers",
                        "--no-multicast-peers",
                        "--userdb=" + _directory.filePath("turndb"),
                        "--pidfile=" + _directory.filePath("turn.pid"),
                        "--log-file=" + _directory.filePath("turn.log"),
                        "--simple-log",
                        "--no-stdout-log",
                        "--verbose"});
    _turn.start();
    if (!_turn.waitForStarted(5000)) return "turnserver did not start";
    if (!runEventsUntil([&] { return udpPortInUse(_port); }, std::chrono::seconds(10))) {
      return "turnserver is not listening";
    }
    return {};
  }

  int port() const { return _port; }
  // A TURN server entry with fresh credentials, reaching the relay on `port` (its own, or that of
  // a forwarder in front of it).
  IceServer iceServer(std::optional<int> port = std::nullopt) const {
    return turnServer(port.value_or(_port), _secret);
  }

private:
  int _port;
  std::string _secret;
  QTemporaryDir _directory;
  QProcess _turn;
};

inline sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A UDP hop between the peers and the relay server, on its own thread. Each client address gets
// its own socket towards the server (the server tells allocations apart by address). Traffic can
// be limited to a rate, each way on its own, by a token bucket with a short queue (what does not
// fit is dropped, as on a slow link), or dropped altogether while paused (an outage).
class UdpForwarder {
public:
  // A rate of 0: no limit.
  UdpForwarder(int serverPort, double bitsPerSecond = 0)
      : _server(loopbackAddress(serverPort)), _bytesPerSecond(bitsPerSecond / 8) {
    _listener = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopbackAddress(0);
    ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] { run(); });
  }
  ~UdpForwarder() {
    _stop = true;
    _thread.join();
    ::close(_listener);
    for (const auto& [fd, client] : _clients) ::close(fd);
  }

  int port() const { return _port; }
  void setPaused(bool paused) { _paused = paused; }
  std::uint64_t forwardedBytes() const { return _forwardedBytes; }
  std::uint64_t droppedPackets() const { return _dropped; }

private:
  struct Packet {
    int fd;
    sockaddr_in to;
    std::vector<char> bytes;
  };
  struct Direction {
    std::deque<Packet> queue;
    std::size_t queuedBytes = 0;
    double tokens = 0;
  };
  static constexpr double burstBytes = 4096;  // a few packets: sends are paced at the rate
  static constexpr double queueSeconds = 0.25;

  void run() {
    auto last = std::chrono::steady_clock::now();
    std::vector<char> buffer(65536);
    while (!_stop) {
      const auto now = std::chrono::steady_clock::now();
      const double elapsed = std::chrono::duration<double>(now - last).count();
      last = now;
      for (auto* direction : {&_up, &_down}) {
        direction->tokens = std::min(burstBytes, direction->tokens + elapsed * _bytesPerSecond);
        drain(*direction);
      }
      std::vector<pollfd> fds{{_listener, POLLIN, 0}};
      for (const auto& [fd, client] : _clients) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 2) <= 0) continue;
      for (const auto& ready : fds) {
        if (!(ready.revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t size =
            ::recvfrom(ready.fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (size <= 0) continue;
        std::vector<char> bytes(buffer.begin(), buffer.begin() + size);
        if (ready.fd == _listener) {
          enqueue(_up, Packet{upstreamFor(from), _server, std::move(bytes)});
        } else {
          enqueue(_down, Packet{_listener, _clients.at(ready.fd), std::move(bytes)});
        }
      }
    }
  }

  int upstreamFor(const sockaddr_in& client) {
    for (const auto& [fd, known] : _clients) {
      if (known.sin_addr.s_addr == client.sin_addr.s_addr && known.sin_port == client.sin_port) return fd;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    _clients[fd] = client;
    return fd;
  }

  void enqueue(Direction& direction, Packet packet) {
    const bool full =
        _bytesPerSecond > 0 && direction.queuedBytes + packet.bytes.size() > queueSeconds * _bytesPerSecond;
    if (_paused || full) {
      ++_dropped;
      return;
    }
    direction.queuedBytes += packet.bytes.size();
    direction.queue.push_back(std::move(packet));
    drain(direction);
  }

  void drain(Direction& direction) {
    if (_paused) {
      _dropped += direction.queue.size();
      direction.queue.clear();
      direction.queuedBytes = 0;
    }
    while (!direction.queue.empty() &&
           (_bytesPerSecond <= 0 || direction.tokens >= direction.queue.front().bytes.size())) {
      const Packet& packet = direction.queue.front();
      ::sendto(packet.fd, packet.bytes.data(), packet.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&packet.to),
               sizeof packet.to);
      if (_bytesPerSecond > 0) direction.tokens -= packet.bytes.size();
      direction.queuedBytes -= packet.bytes.size();
      _forwardedBytes += packet.bytes.size();
      direction.queue.pop_front();
    }
  }

  sockaddr_in _server;
  double _bytesPerSecond;
  int _listener = -1;
  int _port = 0;
  std::map<int, sockaddr_in> _clients;  // socket towards the server → the client it serves
  Direction _up;
  Direction _down;
  std::atomic<bool> _paused{false};
  std::atomic<bool> _stop{false};
  std::atomic<std::uint64_t> _forwardedBytes{0};
  std::atomic<std::uint64_t> _dropped{0};
  std::thread _thread;
};

}  // namespace quelma::testing
