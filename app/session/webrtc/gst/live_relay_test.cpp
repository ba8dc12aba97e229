// Relay-only through a coturn the test starts on loopback: only relay candidates are gathered and
// the two bridges still connect. Through a UDP hop of the test's own in front of the relay, a slow
// link and outages of the relay path show how the bridges judge the link.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <deque>
#include <iostream>
#include <map>
#include <thread>

#include "app/session/webrtc/frame_source.h"

#include "app/session/webrtc/gst/testing/loopback_pair.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::runEventsUntil;
using testing::runTask;

bool udpPortInUse(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool inUse = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
  ::close(fd);
  return inUse;
}

int freeUdpPort() {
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

std::string randomSecret() {
  unsigned char bytes[24];
  RAND_bytes(bytes, sizeof bytes);
  return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex().toStdString();
}

// coturn's REST credentials: "expiry:name" and base64(HMAC-SHA1(secret, user name)).
IceServer turnServer(int port, const std::string& secret) {
  const std::string username = std::to_string(std::time(nullptr) + 3600) + ":quelma-test";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(username.data()), username.size(), digest, &length);
  const std::string credential =
      QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toBase64().toStdString();
  return IceServer{{"turn:127.0.0.1:" + std::to_string(port) + "?transport=udp"}, username, credential};
}

sockaddr_in loopbackAddress(int port) {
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

class RelayTest : public ::testing::Test {
protected:
  void SetUp() override {
    port = freeUdpPort();
    secret = randomSecret();
    ASSERT_TRUE(directory.isValid());
    const int relayBase = 40000 + (port % 20000);
    turn.setProgram("turnserver");
    turn.setArguments({"-n",
                       "--listening-ip=127.0.0.1",
                       "--relay-ip=127.0.0.1",
                       "--listening-port=" + QString::number(port),
                       "--min-port=" + QString::number(relayBase),
                       "--max-port=" + QString::number(relayBase + 200),
                       "--use-auth-secret",
                       QString::fromStdString("--static-auth-secret=" + secret),
                       "--realm=quelma",
                       "--no-cli",
                       "--no-tls",
                       "--no-dtls",
                       "--no-tcp",
                       "--allow-loopback-peers",
                       "--no-multicast-peers",
                       "--userdb=" + directory.filePath("turndb"),
                       "--pidfile=" + directory.filePath("turn.pid"),
                       "--log-file=" + directory.filePath("turn.log"),
                       "--simple-log",
                       "--no-stdout-log",
                       "--verbose"});
    turn.start();
    ASSERT_TRUE(turn.waitForStarted(5000)) << "turnserver did not start";
    ASSERT_TRUE(runEventsUntil([&] { return udpPortInUse(port); }, 10s)) << "turnserver is not listening";
  }
  void TearDown() override {
    if (qEnvironmentVariableIsSet("QUELMA_KEEP_TURN_LOG"))
      QFile::copy(directory.filePath("turn.log"), "/tmp/webrtc-turn.log");
    turn.terminate();
    if (!turn.waitForFinished(5000)) turn.kill();
  }

  QtClock clock;
  QTemporaryDir directory;
  QProcess turn;
  int port = 0;
  std::string secret;
};

TEST_F(RelayTest, RelayOnlyGathersOnlyRelayCandidatesAndConnects) {
  auto options = testing::loopbackOptions();
  options.iceServers = {turnServer(port, secret)};
  options.relayOnly = true;
  options.statsPeriod = 1s;
  testing::LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected(30s));
  ASSERT_FALSE(pair.host.localCandidates.empty());
  ASSERT_FALSE(pair.controller.localCandidates.empty());
  for (const auto* side : {&pair.host, &pair.controller}) {
    for (const auto& candidate : side->localCandidates) {
      EXPECT_NE(candidate.candidate.find(" typ relay"), std::string::npos) << candidate.candidate;
    }
  }
  ASSERT_TRUE(runEventsUntil([&] { return !pair.host.eventsOf<StatsEvent>().empty(); }, 10s));
  EXPECT_EQ(pair.host.eventsOf<StatsEvent>().back().stats.candidateType, "relay");
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 10s));
}

// One refused server must not cost the connection: a malformed TURN address and a malformed STUN
// address before the good relay are skipped, and the session still connects through the relay.
TEST_F(RelayTest, RefusedServersAreSkippedAndTheRestStillConnect) {
  auto options = testing::loopbackOptions();
  options.iceServers = {IceServer{{"turn:?transport=udp"}, "user", "secret"},
                        IceServer{{"stun:", "stun:127.0.0.1:" + std::to_string(port)}, std::nullopt, std::nullopt},
                        turnServer(port, secret)};
  options.relayOnly = true;
  testing::LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected(30s));
  for (const auto& candidate : pair.host.localCandidates) {
    EXPECT_NE(candidate.candidate.find(" typ relay"), std::string::npos) << candidate.candidate;
  }
}

// Both peers reach the relay only through `forwarder`.
testing::LoopbackOptions relayedThrough(const UdpForwarder& forwarder, const std::string& secret, int width = 320,
                                        int height = 240) {
  auto options = testing::loopbackOptions(width, height);
  options.iceServers = {turnServer(forwarder.port(), secret)};
  options.relayOnly = true;
  return options;
}

bool bothIn(const testing::LoopbackPair& pair, PeerConnectionState state) {
  return pair.host.lastState() == state && pair.controller.lastState() == state;
}

bool eitherReported(const testing::LoopbackPair& pair, PeerConnectionState state) {
  for (const auto* side : {&pair.host, &pair.controller}) {
    for (const auto& event : side->eventsOf<ConnectionStateEvent>()) {
      if (event.state == state) return true;
    }
  }
  return false;
}

// A healthy session on a slow link: a screen sent at about 1.4 Mbit/s over a 2 Mbit/s relay path,
// with a controller that sends nothing of its own, is never reported silent, and video keeps coming.
TEST_F(RelayTest, ASlowRelayedLinkKeepsASessionConnected) {
  UdpForwarder forwarder(port, 2'000'000);
  auto options = relayedThrough(forwarder, secret, 1280, 720);
  options.host.syntheticPattern = "snow";  // noise: the encoder spends its whole budget
  testing::LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected(30s));
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 15s));
  auto frames =
      FrameSourceRegistry::instance().find(pair.controller.eventsOf<RemoteVideoEvent>().back().video.textureId);
  ASSERT_TRUE(frames);
  const std::uint64_t bytesBefore = forwarder.forwardedBytes();
  QElapsedTimer elapsed;
  elapsed.start();
  runEventsUntil([&] { return eitherReported(pair, PeerConnectionState::disconnected); }, 20s);
  const auto seconds = static_cast<double>(elapsed.elapsed()) / 1000;
  std::cout << "forwarded " << (forwarder.forwardedBytes() - bytesBefore) * 8 / seconds / 1000 << " kbit/s over "
            << seconds << " s, dropped " << forwarder.droppedPackets() << " packets\n";
  EXPECT_FALSE(eitherReported(pair, PeerConnectionState::disconnected));
  const auto seen = frames->framesArrived();
  EXPECT_TRUE(runEventsUntil([&] { return frames->framesArrived() >= seen + 10; }, 5s));
}

// A short outage of the relay path: both sides report the link disconnected, and connected again
// once traffic flows, well within the grace before a session is given up.
TEST_F(RelayTest, AFiveSecondRelayOutageIsReportedAndRecovers) {
  UdpForwarder forwarder(port);
  testing::LoopbackPair pair(clock, relayedThrough(forwarder, secret));
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected(30s));
  forwarder.setPaused(true);
  QElapsedTimer outage;
  outage.start();
  ASSERT_TRUE(runEventsUntil([&] { return bothIn(pair, PeerConnectionState::disconnected); }, 5s));
  QElapsedTimer disconnected;
  disconnected.start();
  runEventsUntil([&] { return outage.elapsed() >= 5000; }, 5s);
  forwarder.setPaused(false);
  ASSERT_TRUE(runEventsUntil([&] { return bothIn(pair, PeerConnectionState::connected); }, 10s));
  EXPECT_LT(disconnected.elapsed(), 10000);
  EXPECT_FALSE(eitherReported(pair, PeerConnectionState::failed));
}

// A long outage stays disconnected past the grace (the peer flows then end the session).
TEST_F(RelayTest, ATwentySecondRelayOutageStaysDisconnectedPastTheGrace) {
  UdpForwarder forwarder(port);
  testing::LoopbackPair pair(clock, relayedThrough(forwarder, secret));
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected(30s));
  forwarder.setPaused(true);
  ASSERT_TRUE(runEventsUntil([&] { return bothIn(pair, PeerConnectionState::disconnected); }, 5s));
  EXPECT_FALSE(runEventsUntil([&] { return !bothIn(pair, PeerConnectionState::disconnected); }, 12s))
      << "host " << static_cast<int>(*pair.host.lastState()) << ", controller "
      << static_cast<int>(*pair.controller.lastState());
}

}  // namespace
}  // namespace quelma
