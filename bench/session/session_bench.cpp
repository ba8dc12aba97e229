// Session set-up on loopback: `connect` on B until B's first decoded frame, with A accepting on its
// own. Two headless copies of `quelma` and a quelma-server over a fresh database
// ($QUELMA_PG_URL). Prints every run, the median and the 90th percentile; the goals are at most
// 0.15 s and 0.30 s (a first message lost to a subscription race must not cost a whole second).
//
//   QUELMA_PG_URL=... session_bench [runs]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/tests/support/test_backend.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/link_account.h"

using namespace std::chrono_literals;
using quelma::testing::Headless;

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  QTemporaryDir folder;
  quelma::server::testing::TestDatabase database;
  quelma::server::testing::TestServer server(database);
  const std::string settings = server.writeClientSettings(folder.filePath("client.json").toStdString());

  // B's account login is in place before B starts; B links its own device.
  if (const auto error = quelma::testing::seedAccount(server.url(), server.publishableKey(), "viewer@example.com",
                                                      "a long viewer secret 1",
                                                      folder.path() + "/b/data/Quelma/shared_preferences.json", "b");
      !error.empty()) {
    std::fprintf(stderr, "signing the viewer up failed: %s\n", error.c_str());
    return 1;
  }
  // A lets B in without asking: B comes online first so that A can name it.
  Headless b(QUELMA_BINARY, "b", settings, folder.path() + "/b");
  const std::string idB = b.computerId();
  Headless a(QUELMA_BINARY, "a", settings, folder.path() + "/a", {"--accept-from", QString::fromStdString(idB)});
  const std::string idA = a.computerId();
  if (idA.empty() || idB.empty()) {
    std::fprintf(stderr, "the programs did not come online\n");
    return 1;
  }
  if (const auto error = quelma::testing::waitForLink(database.adminUrl(), idB); !error.empty()) {
    std::fprintf(stderr, "linking an account failed: %s\n", error.c_str());
    return 1;
  }

  std::vector<double> seconds;
  for (int run = 1; run <= runs; ++run) {
    if (const auto error = quelma::testing::forgetRequestAttempts(database.adminUrl()); !error.empty()) {
      std::fprintf(stderr, "resetting the request rate limit failed: %s\n", error.c_str());
      return 1;
    }
    QElapsedTimer timer;
    timer.start();
    b.send("connect " + idA);
    if (!b.waitFor("first-frame", 30s)) {
      std::fprintf(stderr, "run %d: no frame within 30 s\n", run);
      return 1;
    }
    seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    std::printf("run %2d: %.3f s\n", run, seconds.back());
    std::fflush(stdout);
    b.send("disconnect");
    if (!b.waitFor("controller idle", 15s) || !a.waitFor("host idle", 15s)) {
      std::fprintf(stderr, "run %d: the session did not end\n", run);
      return 1;
    }
  }
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  auto at = [&sorted](double q) {
    return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
  };
  std::printf(
      "session set-up (connect -> first frame), %d runs: p50 %.3f s, p90 %.3f s, min %.3f s, max %.3f s "
      "(goals p50 <= 0.150 s, p90 <= 0.300 s)\n",
      runs, at(0.5), at(0.9), sorted.front(), sorted.back());
  b.terminate();
  a.terminate();
  return 0;
}
