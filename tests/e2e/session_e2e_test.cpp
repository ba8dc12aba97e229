// Two headless copies of the program (profiles "a" and "b", each with its own settings folder)
// connect through a real quelma-server over a fresh database: B requests A, A accepts, input and
// clipboard text cross, B leaves, and B comes back after its process died.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/tests/support/test_backend.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/link_account.h"
#include "tests/e2e/local_turn.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::Headless;

// The programs' web host is a bare address here.
class SessionEndToEnd : public testing::BackendEndToEnd {
protected:
  void SetUp() override { startBackend(nlohmann::json::object(), "127.0.0.1"); }
};

TEST_F(SessionEndToEnd, ConnectDriveCopyLeaveAndComeBack) {
  Headless a(QUELMA_BINARY, "a", settings, folder.path() + "/a");
  seedAccount("b");
  auto b = std::make_unique<Headless>(QUELMA_BINARY, "b", settings, folder.path() + "/b");
  const std::string idA = a.computerId();
  const std::string idB = b->computerId();
  ASSERT_FALSE(idA.empty());
  ASSERT_FALSE(idB.empty());
  waitForLink(idB);

  // B requests A; A's user accepts.
  b->send("connect " + idA);
  ASSERT_TRUE(a.waitFor("host incoming"));
  a.send("accept");
  ASSERT_TRUE(a.waitFor("host active", 30s));
  ASSERT_TRUE(b->waitFor("controller active", 30s));

  // Input from B is injected on A; clipboard text copied on A arrives on B.
  // The channel may open before B reports the session active: look back as well as ahead.
  ASSERT_TRUE(b->printed("input-channel open") || b->waitFor("input-channel open", 10s));
  b->send("move 0.25 0.75");
  EXPECT_TRUE(a.waitFor("injected {\"t\":\"mm\",\"x\":0.25,\"y\":0.75}", 10s));
  a.send("copy e2e clipboard text");
  EXPECT_TRUE(b->waitFor("clipboard e2e clipboard text", 10s));

  // B leaves: both sides return to idle, A with the notice for the viewer's leaving.
  b->send("disconnect");
  EXPECT_TRUE(b->waitFor("controller idle", 10s));
  auto hostIdle = a.waitFor("host idle", 10s);
  ASSERT_TRUE(hostIdle);
  EXPECT_NE(hostIdle->find("notice="), std::string::npos) << *hostIdle;

  // Again, and this time B's process dies mid-session: A ends it after the grace.
  b->send("connect " + idA);
  ASSERT_TRUE(a.waitFor("host incoming"));
  a.send("accept");
  ASSERT_TRUE(a.waitFor("host active", 30s));
  ASSERT_TRUE(b->waitFor("controller active", 30s));
  b->kill();
  auto lost = a.waitFor("host idle", 40s);
  ASSERT_TRUE(lost);
  EXPECT_NE(lost->find("notice=\"Connection lost.\""), std::string::npos) << *lost;

  // B comes back within two minutes: accepted without asking.
  b = std::make_unique<Headless>(QUELMA_BINARY, "b", settings, folder.path() + "/b");
  EXPECT_EQ(b->computerId(), idB);
  b->send("connect " + idA);
  auto connecting = a.waitFor("host ", 30s);
  ASSERT_TRUE(connecting);
  EXPECT_NE(connecting->find("host connecting"), std::string::npos) << *connecting;
  EXPECT_TRUE(a.waitFor("reconnected\"", 30s));
  EXPECT_TRUE(b->waitFor("controller active", 30s));

  // A clean stop on SIGTERM.
  b->terminate();
  EXPECT_EQ(b->exitCode(), 0);
  EXPECT_TRUE(a.waitFor("host idle", 20s));
  a.terminate();
  EXPECT_EQ(a.exitCode(), 0);
}

TEST_F(SessionEndToEnd, AnUnattendedPasswordGetsControlWithoutAnyoneAnswering) {
  Headless a(QUELMA_BINARY, "a", settings, folder.path() + "/a");
  seedAccount("b");
  Headless b(QUELMA_BINARY, "b", settings, folder.path() + "/b");
  const std::string idA = a.computerId();
  const std::string idB = b.computerId();
  ASSERT_FALSE(idA.empty());
  ASSERT_FALSE(idB.empty());
  waitForLink(idB);

  a.send("unattended-on short");
  ASSERT_TRUE(a.waitFor("unattended off notice=\"Use at least 8 characters", 20s));
  a.send("unattended-on e2e unattended secret");
  ASSERT_TRUE(a.waitFor("unattended on", 20s));

  // A wrong password is refused as an unknown ID would be.
  b.send("connect-password " + idA + " not the secret");
  ASSERT_TRUE(b.waitFor("controller idle notice=\"That password didn\u2019t work for this computer.\"", 20s));

  // The right one: A accepts on its own, in control mode, and says who came in.
  b.send("connect-password " + idA + " e2e unattended secret");
  auto hostLine = a.waitFor("host ", 30s);
  ASSERT_TRUE(hostLine);
  EXPECT_NE(hostLine->find("host connecting"), std::string::npos) << *hostLine;
  EXPECT_NE(hostLine->find("mode=control"), std::string::npos) << *hostLine;
  EXPECT_TRUE(a.printed("connected with your unattended password.\"") ||
              a.waitFor("connected with your unattended password.\"", 10s));
  ASSERT_TRUE(a.printed("host active") || a.waitFor("host active", 30s));
  ASSERT_TRUE(b.waitFor("controller active", 30s));
  ASSERT_TRUE(b.printed("input-channel open") || b.waitFor("input-channel open", 10s));
  b.send("move 0.5 0.5");
  EXPECT_TRUE(a.waitFor("injected {\"t\":\"mm\",\"x\":0.5,\"y\":0.5}", 10s));
  EXPECT_FALSE(a.printed("host incoming"));

  b.terminate();
  EXPECT_TRUE(a.waitFor("host idle", 20s));
  a.terminate();
  EXPECT_EQ(a.exitCode(), 0);
}

// How many relay allocations (UDP sockets in coturn's relay port range, 49200-49400 in
// scripts/coturn) the coturn process `pid` holds right now.
int relayAllocations(const std::string& pid) {
  std::set<std::string> inodes;
  const QDir fds(QString::fromStdString("/proc/" + pid + "/fd"));
  for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System)) {
    const std::string target = fd.symLinkTarget().toStdString();
    const auto prefix = target.find("socket:[");
    if (prefix != std::string::npos) inodes.insert(target.substr(prefix + 8, target.size() - prefix - 9));
  }
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    const int port = std::stoi(local.substr(colon + 1), nullptr, 16);
    if (port >= 49200 && port <= 49400 && inodes.count(inode)) ++count;
  }
  return count;
}

std::string readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The same session with both sides set to Force relay (the preference the settings page writes):
// only relay candidates are gathered, so media can only flow through the coturn this test starts.
TEST_F(SessionEndToEnd, AShareLinkOpenedInAnotherCopyGetsControlOnceAccepted) {
  Headless a(QUELMA_BINARY, "a", settings, folder.path() + "/a");
  Headless b(QUELMA_BINARY, "b", settings, folder.path() + "/b");
  ASSERT_FALSE(a.computerId().empty());
  ASSERT_FALSE(b.computerId().empty());

  a.send("share control");
  auto shared = a.waitFor("share link: ", 20s);
  ASSERT_TRUE(shared);
  const std::string link = shared->substr(std::string("share link: ").size());
  EXPECT_EQ(link.rfind("https://127.0.0.1/s/", 0), 0u) << link;
  EXPECT_TRUE(a.printed("give-access live mode=control"));

  // B opens it: A is asked, as for a request made with a Computer ID; no account is needed for a share link.
  b.send("open " + link);
  ASSERT_TRUE(b.waitFor("controller waiting", 20s));
  ASSERT_TRUE(a.waitFor("host incoming", 20s));
  a.send("accept");
  ASSERT_TRUE(a.waitFor("host active", 30s));
  ASSERT_TRUE(b.waitFor("controller active", 30s));
  // The link turns used as the host accepts: before or after the session goes active.
  EXPECT_TRUE(a.printed("give-access ended used") || a.waitFor("give-access ended used", 20s));
  ASSERT_TRUE(b.printed("input-channel open") || b.waitFor("input-channel open", 10s));
  b.send("move 0.5 0.5");
  EXPECT_TRUE(a.waitFor("injected {\"t\":\"mm\",\"x\":0.5,\"y\":0.5}", 10s));

  // Used once: opening it again is refused with the link notice.
  b.send("disconnect");
  ASSERT_TRUE(b.waitFor("controller idle", 10s));
  b.send("open " + link);
  EXPECT_TRUE(b.waitFor("controller idle notice=\"This link has expired or was already used.\"", 20s));

  a.terminate();
  b.terminate();
}

TEST_F(SessionEndToEnd, AnInviteLinkGivenAtLaunchSharesTheScreenOnConsent) {
  seedAccount("b");
  Headless b(QUELMA_BINARY, "b", settings, folder.path() + "/b");
  const std::string idB = b.computerId();
  ASSERT_FALSE(idB.empty());
  waitForLink(idB);
  b.send("invite");
  auto invited = b.waitFor("invite link: ", 20s);
  ASSERT_TRUE(invited);
  const std::string link = invited->substr(std::string("invite link: ").size());
  EXPECT_EQ(link.rfind("https://127.0.0.1/j/", 0), 0u) << link;

  // A starts one-shot with the link as its argument (as the desktop entry passes it), and shares
  // once its user consents; B joins the session the claim made.
  Headless a(QUELMA_BINARY, "a", settings, folder.path() + "/a", {"--one-shot", QString::fromStdString(link)});
  ASSERT_FALSE(a.computerId().empty());
  ASSERT_TRUE(a.waitFor("host invited", 30s));
  a.send("consent");
  ASSERT_TRUE(a.waitFor("host active", 30s));
  ASSERT_TRUE(b.waitFor("controller active", 30s));
  EXPECT_TRUE(b.printed("invite idle"));

  a.terminate();
  b.terminate();
}

class RelayOnlyEndToEnd : public SessionEndToEnd {
protected:
  void SetUp() override {
    turn = std::make_unique<testing::LocalTurn>(folder.path());
    ASSERT_EQ(turn->start(), "");
    startBackend({{"turn", turn->settings()}}, "127.0.0.1");
    for (const char* profile : {"a", "b"}) {
      const QString data = folder.filePath(QString(profile) + "/data/Quelma");
      QDir().mkpath(data);
      std::ofstream((data + "/shared_preferences.json").toStdString())
          << nlohmann::json{{std::string("quelma.relayOnly-") + profile, true}}.dump();
    }
  }

  std::unique_ptr<testing::LocalTurn> turn;
};

TEST_F(RelayOnlyEndToEnd, SessionGoesActiveAndVideoArrivesThroughTheRelay) {
  Headless a(QUELMA_BINARY, "a", settings, folder.path() + "/a");
  seedAccount("b");
  Headless b(QUELMA_BINARY, "b", settings, folder.path() + "/b");
  const std::string idA = a.computerId();
  ASSERT_FALSE(idA.empty());
  const std::string idB = b.computerId();
  ASSERT_FALSE(idB.empty());
  waitForLink(idB);

  b.send("connect " + idA);
  ASSERT_TRUE(a.waitFor("host incoming"));
  a.send("accept");
  ASSERT_TRUE(a.waitFor("host active", 30s));
  ASSERT_TRUE(b.waitFor("controller active", 30s));
  ASSERT_TRUE(b.printed("first-frame") || b.waitFor("first-frame", 30s));

  // Both sides hold relay allocations on the coturn while the pictures flow.
  std::string pid = readAll(turn->stateFolder() + "/coturn.pid");
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  ASSERT_FALSE(pid.empty());
  EXPECT_GE(relayAllocations(pid), 2) << readAll(turn->stateFolder() + "/coturn.log");

  b.send("disconnect");
  EXPECT_TRUE(b.waitFor("controller idle", 10s));
  EXPECT_TRUE(a.waitFor("host idle", 10s));
}

}  // namespace
}  // namespace quelma
