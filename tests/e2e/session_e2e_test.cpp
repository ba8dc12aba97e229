// Two headless copies of the program (profiles "a" and "b", each with its own settings folder)
// connect through a real quelma-server over a fresh database: B requests A, A accepts, input and
// clipboard text cross, B leaves, and B comes back after its process died.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/backend/local_backend.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/link_account.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::Headless;

class SessionEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    database = std::make_unique<testing::LocalDatabase>();
    server = std::make_unique<testing::LocalServer>(*database);
    settings = folder.filePath("client.json").toStdString();
    std::ofstream(settings) << nlohmann::json{{"backendUrl", server->url()},
                                              {"publishableKey", server->publishableKey()},
                                              {"webHost", "127.0.0.1"}}
                                   .dump();
  }

  void TearDown() override {
    // Keep the programs' logs of a failed run.
    if (HasFailure()) {
      folder.setAutoRemove(false);
      std::cerr << "logs kept in " << folder.path().toStdString() << "\n";
    }
  }

  void linkAccount(const std::string& computerId) {
    EXPECT_EQ(testing::linkAccount(database->adminUrl(), computerId), "");
  }

  QTemporaryDir folder;
  std::unique_ptr<testing::LocalDatabase> database;
  std::unique_ptr<testing::LocalServer> server;
  std::string settings;
};

TEST_F(SessionEndToEnd, ConnectDriveCopyLeaveAndComeBack) {
  Headless a(QUELMA_BINARY, "a", settings, folder.path() + "/a");
  auto b = std::make_unique<Headless>(QUELMA_BINARY, "b", settings, folder.path() + "/b");
  const std::string idA = a.computerId();
  const std::string idB = b->computerId();
  ASSERT_FALSE(idA.empty());
  ASSERT_FALSE(idB.empty());
  linkAccount(idB);

  // B requests A; A's user accepts.
  b->send("connect " + idA);
  ASSERT_TRUE(a.waitFor("host incoming"));
  a.send("accept");
  ASSERT_TRUE(a.waitFor("host active", 30s));
  ASSERT_TRUE(b->waitFor("controller active", 30s));

  // Input from B is injected on A; clipboard text copied on A arrives on B.
  ASSERT_TRUE(b->waitFor("input-channel open", 10s));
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

}  // namespace
}  // namespace quelma
