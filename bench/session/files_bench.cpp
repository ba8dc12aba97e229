// File transfer between two headless programs on loopback, through the local backend and real
// WebRTC: the throughput of one large file each way (goal at least 40 MB/s), the input round trip
// (controller "move" → host "injected") idle and while a file moves (goal p99 at most 10 ms; the
// pipes to and from the programs are in both figures, so the ratio is what counts), and how much
// each process grew (goal at most 64 MB per GiB moved).
//
//   QUELMA_PG_URL=... files_bench [MiB] [input-samples] [--keep] [--program <quelma-test-headless of another build>]
//
// Across a delayed or limited link (the host's program and the controller's in two network
// namespaces joined through a delaying switch; see run_files_bench.sh):
//
//   QUELMA_PG_URL=... DELAY=20 RATE=100mbit bench/session/run_files_bench.sh build-bench 64 100
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/screen/link_sides.h"
#include "server/tests/support/test_backend.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/link_account.h"

using namespace std::chrono_literals;
using quelma::testing::Headless;

namespace {

// Resident and peak resident memory of a process, in KiB.
std::pair<long, long> memoryOf(qint64 pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long rss = 0;
  long peak = 0;
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> rss;
    if (key == "VmHWM:") status >> peak;
  }
  return {rss, peak};
}

void makeRandomFile(const QString& path, qint64 mebibytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  QByteArray block(1024 * 1024, Qt::Uninitialized);
  for (qint64 i = 0; i < mebibytes; ++i) {
    QRandomGenerator::global()->generate(reinterpret_cast<quint32*>(block.data()),
                                         reinterpret_cast<quint32*>(block.data() + block.size()));
    file.write(block);
  }
}

// Round trips of "move" lines from B until A prints their injection; milliseconds each.
std::vector<double> inputRoundTrips(Headless& a, Headless& b, int samples, const std::function<bool()>& keepGoing) {
  std::vector<double> times;
  for (int i = 0; i < samples && keepGoing(); ++i) {
    const double x = 0.1 + 0.8 * (i % 97) / 97.0;
    char line[64];
    std::snprintf(line, sizeof line, "move %.4f 0.5", x);
    char injected[96];
    std::snprintf(injected, sizeof injected, "\"x\":%.4g", x);
    QElapsedTimer timer;
    timer.start();
    b.send(line);
    if (!a.waitFor(injected, 5s)) break;
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  return times;
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  std::vector<std::string> positional;
  bool keep = false;
  QString program = QUELMA_BINARY;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--keep") {
      keep = true;
    } else if (std::string(argv[i]) == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else {
      positional.emplace_back(argv[i]);
    }
  }
  const qint64 mebibytes = positional.size() > 0 ? std::max(1, std::atoi(positional[0].c_str())) : 256;
  const int samples = positional.size() > 1 ? std::max(10, std::atoi(positional[1].c_str())) : 200;
  QTemporaryDir folder;
  folder.setAutoRemove(!keep);
  if (keep) std::printf("logs: %s\n", folder.path().toStdString().c_str());
  quelma::server::testing::TestDatabase database;
  quelma::server::testing::TestServer server(database);
  const std::string settings = server.writeClientSettings(folder.filePath("client.json").toStdString());
  // With the sides split, A (the host) and B (the controller) each run in a namespace of their own
  // and reach the backend on their own loopback.
  const auto sides = quelma::bench::LinkSides::fromEnvironment();
  std::vector<std::unique_ptr<quelma::bench::PortBridge>> bridges;
  if (sides.split()) {
    bridges.push_back(std::make_unique<quelma::bench::PortBridge>(sides.hostNet, server.port()));
    bridges.push_back(std::make_unique<quelma::bench::PortBridge>(sides.viewerNet, server.port()));
    std::printf("host and controller on the two sides of the link\n");
  }

  // B's account login is in place before B starts; B links its own device.
  if (const auto error = quelma::testing::seedAccount(server.url(), server.publishableKey(), "sender@example.com",
                                                      "a long sender secret 1",
                                                      folder.path() + "/b/data/Quelma/shared_preferences.json", "b");
      !error.empty()) {
    std::fprintf(stderr, "signing the sender up failed: %s\n", error.c_str());
    return 1;
  }
  Headless b(program, "b", settings, folder.path() + "/b", {}, true, true, QProcessEnvironment(),
             sides.launcher(quelma::bench::Side::viewer));
  const std::string idB = b.computerId();
  Headless a(program, "a", settings, folder.path() + "/a", {"--accept-from", QString::fromStdString(idB)}, true, true,
             QProcessEnvironment(), sides.launcher(quelma::bench::Side::host));
  const std::string idA = a.computerId();
  if (idA.empty() || idB.empty() || !quelma::testing::waitForLink(database.adminUrl(), idB).empty()) {
    std::fprintf(stderr, "the programs did not come online\n");
    return 1;
  }
  b.send("connect " + idA);
  if (!b.waitFor("controller active", 30s) || !a.waitFor("files can-send", 30s) ||
      !(b.printed("files can-send") || b.waitFor("files can-send", 30s))) {
    std::fprintf(stderr, "no session with files\n");
    return 1;
  }
  const QString path = folder.filePath("big.bin");
  makeRandomFile(path, mebibytes);
  const auto before = std::make_pair(memoryOf(a.processId()), memoryOf(b.processId()));

  const auto idle = inputRoundTrips(a, b, samples, [] { return true; });

  const double megabytes = static_cast<double>(mebibytes) * 1048576.0 / 1e6;
  for (const bool fromController : {true, false}) {
    Headless& sender = fromController ? b : a;
    Headless& receiver = fromController ? a : b;
    QElapsedTimer timer;
    timer.start();
    sender.send("send " + path.toStdString());
    if (!receiver.waitFor("transfer incoming received big", 600s)) {
      std::fprintf(stderr, "the file did not arrive\n");
      return 1;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("%s: %lld MiB in %.2f s = %.1f MB/s (goal >= 40 MB/s)\n",
                fromController ? "controller -> host" : "host -> controller", static_cast<long long>(mebibytes),
                seconds, megabytes / seconds);
    std::fflush(stdout);
    QFile::remove(folder.path() + (fromController ? "/a" : "/b") + "/Downloads/Quelma/big.bin");
  }

  // Input while a file moves, each way: controller -> host puts the file data in the same send
  // buffer as the input; host -> controller loads the side that injects.
  std::vector<std::pair<std::string, std::vector<double>>> busy;
  for (const bool fromController : {true, false}) {
    Headless& sender = fromController ? b : a;
    Headless& receiver = fromController ? a : b;
    QFile::remove(folder.path() + (fromController ? "/a" : "/b") + "/Downloads/Quelma/big.bin");
    sender.send("send " + path.toStdString());
    if (!sender.waitFor("transfer outgoing moving big", 30s)) return 1;
    // The receiver's lines are read between samples: the run stops once the file is in.
    bool arrived = false;
    const std::size_t arrivedBefore = a.count("transfer incoming received big.bin");
    auto times = inputRoundTrips(a, b, samples, [&] {
      if (!arrived && !fromController) arrived = receiver.waitFor("transfer incoming received big", 1ms).has_value();
      if (!arrived && fromController) arrived = a.count("transfer incoming received big.bin") > arrivedBefore;
      return !arrived;
    });
    if (!arrived && fromController) {
      // Its line may already have been read while waiting for an injection.
      for (int i = 0; i < 6000 && a.count("transfer incoming received big.bin") == arrivedBefore; ++i)
        a.waitFor("\x01", 100ms);
    } else if (!arrived && !receiver.waitFor("transfer incoming received big", 600s)) {
      return 1;
    }
    busy.emplace_back(fromController ? "controller -> host" : "host -> controller", std::move(times));
  }

  const auto after = std::make_pair(memoryOf(a.processId()), memoryOf(b.processId()));
  std::printf("input round trip idle: %zu samples, p50 %.2f ms, p99 %.2f ms\n", idle.size(), percentile(idle, 0.5),
              percentile(idle, 0.99));
  for (const auto& [direction, times] : busy) {
    std::printf("input round trip while a file moves %s: %zu samples, p50 %.2f ms, p99 %.2f ms (p99 %.1fx idle)\n",
                direction.c_str(), times.size(), percentile(times, 0.5), percentile(times, 0.99),
                percentile(idle, 0.99) > 0 ? percentile(times, 0.99) / percentile(idle, 0.99) : 0.0);
  }
  const double moved = 4.0 * megabytes;
  std::printf("memory: host RSS %ld -> %ld KiB (peak %ld), controller RSS %ld -> %ld KiB (peak %ld), %.0f MB moved\n",
              before.first.first, after.first.first, after.first.second, before.second.first, after.second.first,
              after.second.second, moved);
  b.terminate();
  a.terminate();
  return 0;
}
