// Relay-only through a coturn the test starts on loopback: only relay candidates are gathered and
// the two bridges still connect.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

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

}  // namespace
}  // namespace quelma
