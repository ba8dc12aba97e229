// Screen-to-screen latency: a change drawn on the host's X display, timed when it shows on the
// viewer's X display, for Quelma (a headless copy sharing its screen, the real windowed program
// viewing it) and, in the same run, a VNC server and viewer from Debian (x11vnc, xtigervncviewer)
// configured for latency. webrtc_marker draws a 16-block code at 30 changes a second (a random
// moment in each period) and prints when each reached its X server; screen_probe polls the
// viewer's display every millisecond and prints when each code first shows. Both use
// CLOCK_MONOTONIC. Workloads: the code alone on a still screen, the code with the rest of the screen
// in full motion, and `sparse`: the code changing about once a second on an otherwise still screen
// (a click on a quiet desktop: the link carries nothing between two changes). Beside each: the CPU of the host and the
// viewer, and, inside a network namespace (run_screen_bench.sh), the bytes on the link; and the host's CPU and bit rate
// on a still screen. The browser viewer (a share link opened in Debian's Chromium, in a window over the viewer's
// display) runs through the same workloads beside the desktop viewer.
//
//   QUELMA_PG_URL=... screen_bench [--seconds N] [--window WxH] [--only quelma,browser,vnc]
//                                  [--workloads still,motion,photo,sparse] [--displays FIRST] [--before BIN]
//                                  [--keep] [--host-screen WxH] [--host-monitors N]
// --host-screen sizes the hosts' displays (the viewers' stay 1920x1080); --host-monitors N splits
// each host's display into N RandR monitors side by side (the first primary) and has the Quelma
// viewer pick "All monitors", so the whole desktop is what is shared and scaled into the window.
// --before BIN also runs the programs in BIN (quelma, quelma-test-headless of another build)
// through the same workloads in the same run. Displays: FIRST+2, +3 for VNC, then two per copy,
// then two for the browser.
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "app/base/testing/run_task.h"
#include "bench/common/process_cpu.h"
#include "bench/screen/link_sides.h"
#include "server/tests/support/test_backend.h"
#include "tests/driver/devtools.h"
#include "tests/e2e/link_account.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using namespace std::chrono_literals;

namespace {

constexpr int kCodeTop = 120;  // below the remote view's top bar
constexpr int kFps = 30;
// The `sparse` workload's changes a second.
constexpr int kSparseFps = 1;

using quelma::bench::Side;
using quelma::testing::runEventsUntil;

const quelma::bench::LinkSides& sides() {
  static const quelma::bench::LinkSides value = quelma::bench::LinkSides::fromEnvironment();
  return value;
}

void pause(std::chrono::milliseconds duration) {
  runEventsUntil([] { return false; }, duration);
}

// A child process whose output lines are collected as they come.
class Child {
public:
  Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& env, const QString& log = {})
      : Child(std::nullopt, program, arguments, env, log) {}
  // On one side of a delayed link (the benchmark's own namespace when there is none).
  Child(std::optional<Side> side, QString program, QStringList arguments, const QProcessEnvironment& env,
        const QString& log = {}) {
    if (side) sides().wrap(*side, program, arguments);
    _process.setProcessEnvironment(env);
    if (!log.isEmpty()) _process.setStandardErrorFile(log, QIODevice::Append);
    QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
      while (_process.canReadLine()) {
        std::string line = _process.readLine().toStdString();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
      }
    });
    _process.start(program, arguments);
    _process.waitForStarted(10000);
  }
  ~Child() { stop(); }
  void stop() {
    if (_process.state() == QProcess::NotRunning) return;
    _process.terminate();
    if (!_process.waitForFinished(5000)) {
      _process.kill();
      _process.waitForFinished(5000);
    }
  }
  void closeInput() { _process.closeWriteChannel(); }
  void send(const std::string& line) {
    _process.write(QByteArray::fromStdString(line + "\n"));
    _process.waitForBytesWritten(5000);
  }
  bool running() const { return _process.state() != QProcess::NotRunning; }
  qint64 pid() const { return _process.processId(); }
  std::optional<std::string> waitFor(const std::string& text, std::chrono::milliseconds limit) {
    std::optional<std::string> found;
    runEventsUntil(
        [&] {
          for (; _seen < lines.size(); ++_seen) {
            if (lines[_seen].find(text) != std::string::npos) {
              found = lines[_seen++];
              return true;
            }
          }
          return !running();
        },
        limit);
    return found;
  }
  std::vector<std::string> lines;

private:
  QProcess _process;
  std::size_t _seen = 0;
};

QProcessEnvironment onDisplay(const QString& display) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  return env;
}

bool runTool(const QString& display, const QString& program, const QStringList& arguments,
             std::string* output = nullptr) {
  QProcess process;
  process.setProcessEnvironment(onDisplay(display));
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    std::fprintf(stderr, "%s %s failed: %s\n", program.toStdString().c_str(), arguments.join(' ').toStdString().c_str(),
                 process.readAllStandardError().toStdString().c_str());
    process.kill();
    process.waitForFinished(5000);
    return false;
  }
  if (output) *output = process.readAllStandardOutput().trimmed().toStdString();
  return true;
}

// Bytes sent on every interface but loopback's own count twice; inside the benchmark's namespace
// all traffic is ours and goes over loopback, so its transmit count is the link's. With the sides
// split, the link is the two tap devices into the delaying switch (what the kernel hands them is
// what crosses, one way each).
unsigned long long loopbackBytes() {
  const std::vector<std::string> names =
      sides().split() ? std::vector<std::string>{"qb-tap-host", "qb-tap-viewer"} : std::vector<std::string>{"lo"};
  unsigned long long total = 0;
  std::ifstream dev("/proc/net/dev");
  std::string line;
  while (std::getline(dev, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    std::istringstream fields(line.substr(colon + 1));
    unsigned long long value = 0;
    for (int index = 0; fields >> value; ++index) {
      if (index == 8) total += value;
    }
  }
  return total;
}

double at(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

struct Figures {
  double p50 = 0, p95 = 0, p99 = 0;
  std::size_t seen = 0, drawn = 0;
  double hostCpu = 0, viewerCpu = 0, kbps = -1;
  // With a file moving from host to viewer during the run (--file): MB/s over the whole files
  // that arrived, how many did, and whether one failed.
  std::optional<int> filesMoved;
  double fileMBps = 0;
  bool fileFailed = false;
  // With a rate change during the run: seconds from the change until the p95 of every later
  // 1-second window of changes is under 250 ms again (negative: never), and p50/p95 on each side.
  std::optional<double> recovered;
  double p50Before = 0, p95Before = 0, p50After = 0, p95After = 0;
};

// The tbf rate changed during each measured run (run_screen_bench.sh: RATE, RATE_AFTER, RATE_AT).
struct RateChange {
  QString script;  // sets the link's rate to its argument
  QString before;
  QString after;
  std::chrono::milliseconds at{10000};

  static std::optional<RateChange> fromEnvironment() {
    if (!qEnvironmentVariableIsSet("QUELMA_BENCH_SET_RATE")) return std::nullopt;
    RateChange change{qEnvironmentVariable("QUELMA_BENCH_SET_RATE"), qEnvironmentVariable("RATE"),
                      qEnvironmentVariable("RATE_AFTER")};
    QString at = qEnvironmentVariable("RATE_AT", "10s");
    const bool inMs = at.endsWith("ms");
    at.remove(QRegularExpression("[a-z]+$"));
    change.at = std::chrono::milliseconds(static_cast<long long>(at.toDouble() * (inMs ? 1 : 1000)));
    return change;
  }
  bool set(const QString& rate) const {
    QProcess process;
    process.start(script, {rate});
    const bool ok =
        process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok) std::fprintf(stderr, "setting the rate to %s failed\n", rate.toStdString().c_str());
    return ok;
  }
};

// Seconds from `change` until every 1-second window of changes drawn later (in steps of 100 ms)
// has its p95 under 250 ms and shows at least 3 changes; negative when the last window does not.
// `seen` holds (drawn at, latency ms) of the changes that showed, by drawing time.
double recoverySeconds(const std::vector<std::pair<long long, double>>& seen, long long change, long long end) {
  constexpr long long kWindow = 1000000000LL;
  constexpr long long kStep = 100000000LL;
  std::optional<long long> lastBad;
  bool lastWasBad = false;
  for (long long start = change; start + kWindow <= end; start += kStep) {
    std::vector<double> window;
    for (const auto& [drawnAt, latency] : seen)
      if (drawnAt >= start && drawnAt < start + kWindow) window.push_back(latency);
    std::sort(window.begin(), window.end());
    lastWasBad = window.size() < 3 || at(window, 0.95) > 250.0;
    if (lastWasBad) lastBad = start + kWindow;
  }
  if (lastWasBad) return -1;
  return lastBad ? static_cast<double>(*lastBad - change) / 1e9 : 0.0;
}

// Where the milliseconds go, from the frame times both Quelma programs print (frame_times.h):
// per frame from the screen's change to the viewer's paint, joined on the RTP timestamp; medians
// of each step over the frames that passed every stage between `from` and `to`.
void printSplit(const QString& hostLog, const QString& viewerLog, long long from, long long to) {
  struct Side {
    std::map<std::string, std::map<unsigned long long, long long>> stages;
    std::map<unsigned long long, unsigned long long> rtpOfPts;  // host: pts → rtp
    std::map<unsigned long long, unsigned long long> ptsOfRtp;  // viewer: rtp → pts
  };
  const auto read = [&](const QString& path, Side& side, bool host) {
    std::ifstream file(path.toStdString());
    std::string line;
    struct Entry {
      std::string stage;
      unsigned long long key;
      long long value;
    };
    std::vector<Entry> entries;
    std::optional<unsigned long long> firstIn;
    std::optional<unsigned long long> firstOut;
    while (std::getline(file, line)) {
      if (line.rfind("frame-time ", 0) != 0) continue;
      std::istringstream fields(line.substr(11));
      Entry entry;
      if (!(fields >> entry.stage >> entry.key >> entry.value)) continue;
      if (entry.stage == "encoding" && !firstIn) firstIn = entry.key;
      if (entry.stage == "encoded" && !firstOut) firstOut = entry.key;
      entries.push_back(entry);
    }
    // x264enc restamps its output from 1000 hours on, counted from its first picture: back to the
    // pictures' own times.
    const unsigned long long shift = host && firstIn && firstOut ? *firstOut - *firstIn : 0;
    for (auto [stage, key, value] : entries) {
      if (host && (stage == "encoded" || stage == "rtp")) key -= shift;
      if (stage == "rtp") {
        if (host) {
          side.rtpOfPts[key] = static_cast<unsigned long long>(value);
        } else {
          side.ptsOfRtp[static_cast<unsigned long long>(value)] = key;
        }
      } else if (value >= from && value <= to) {
        side.stages[stage].emplace(key, value);
      }
    }
  };
  Side host;
  Side viewer;
  read(hostLog, host, true);
  read(viewerLog, viewer, false);
  const std::vector<std::string> hostStages{"damaged", "pushed", "encoding", "encoded"};
  const std::vector<std::string> viewerStages{"decoded", "converted", "shown", "painting", "painted"};
  std::vector<std::vector<double>> steps(hostStages.size() + viewerStages.size() + 1);
  std::vector<double> totals;
  for (const auto& [pts, damaged] : host.stages["damaged"]) {
    std::vector<long long> times;
    for (const auto& stage : hostStages) {
      const auto found = host.stages[stage].find(pts);
      if (found == host.stages[stage].end()) break;
      times.push_back(found->second);
    }
    const auto rtp = host.rtpOfPts.find(pts);
    if (times.size() != hostStages.size() || rtp == host.rtpOfPts.end()) continue;
    const auto sent = host.stages["sent"].find(rtp->second);
    const auto received = viewer.stages["received"].find(rtp->second);
    const auto viewerPts = viewer.ptsOfRtp.find(rtp->second);
    if (sent == host.stages["sent"].end() || received == viewer.stages["received"].end() ||
        viewerPts == viewer.ptsOfRtp.end()) {
      continue;
    }
    times.push_back(sent->second);
    times.push_back(received->second);
    bool whole = true;
    for (const auto& stage : viewerStages) {
      const auto found = viewer.stages[stage].find(viewerPts->second);
      if (found == viewer.stages[stage].end()) {
        whole = false;
        break;
      }
      times.push_back(found->second);
    }
    if (!whole) continue;
    for (std::size_t i = 0; i + 1 < times.size(); ++i) steps[i].push_back((times[i + 1] - times[i]) / 1e6);
    totals.push_back((times.back() - times.front()) / 1e6);
  }
  if (totals.empty()) {
    std::printf("  split: no frame passed every stage\n");
    return;
  }
  const char* names[] = {"capture",      "to encoder",    "encode",         "packetise+send", "network",
                         "depay+decode", "convert+scale", "to main thread", "to paint",       "paint"};
  std::printf("  split (median ms over %zu frames, damage to paint %.1f):", totals.size(), [&] {
    std::sort(totals.begin(), totals.end());
    return totals[totals.size() / 2];
  }());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::sort(steps[i].begin(), steps[i].end());
    std::printf(" %s %.2f%s", names[i], steps[i][steps[i].size() / 2], i + 1 < steps.size() ? "," : "\n");
  }
  std::fflush(stdout);
}

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Keeps a file moving from the host to the viewer while a run is measured: the host's headless
// copy sends it again each time it has arrived (the viewer's copy is deleted at once, so the disk
// does not fill), and what is still on its way when the run ends is cancelled.
class FileMover {
public:
  FileMover(Child& host, QString path, QString received, qint64 bytes)
      : _host(host), _path(std::move(path)), _received(std::move(received)), _bytes(bytes) {}

  void start() {
    _seen = _host.lines.size();
    _timer.start();
    send();
  }
  // Called while the run goes on.
  void poll() {
    for (; _seen < _host.lines.size(); ++_seen) {
      const std::string& line = _host.lines[_seen];
      if (line.rfind("transfer outgoing sent ", 0) == 0) {
        ++_moved;
        _lastArrival = _timer.nsecsElapsed();
        QDir(_received).removeRecursively();
        QDir().mkpath(_received);
        send();
      } else if (line.rfind("transfer outgoing failed ", 0) == 0) {
        if (!_failed) std::printf("  the file failed: %s\n", line.c_str());
        _failed = true;
      }
    }
  }
  void stop(Figures& figures) {
    poll();
    _host.send("cancel-files");
    figures.filesMoved = _moved;
    figures.fileFailed = _failed;
    if (_moved > 0) figures.fileMBps = static_cast<double>(_moved * _bytes) / 1e6 / (_lastArrival / 1e9);
    QDir(_received).removeRecursively();
  }

private:
  void send() { _host.send("send " + _path.toStdString()); }

  Child& _host;
  QString _path;
  QString _received;
  qint64 _bytes;
  std::size_t _seen = 0;
  int _moved = 0;
  bool _failed = false;
  qint64 _lastArrival = 0;
  QElapsedTimer _timer;
};

class Bench {
public:
  Bench(int seconds, bool inNamespace, QString logs)
      : _seconds(seconds), _inNamespace(inNamespace), _logs(std::move(logs)),
        _rateChange(RateChange::fromEnvironment()) {}

  // Draws the calibration strip on `host` and waits until a probe finds it on `viewer`.
  bool calibrate(const QString& host, const QString& viewer, std::chrono::seconds limit) {
    Child marker(QString(QUELMA_MARKER_BINARY), {host, "calibrate", "1", "0", QString::number(kCodeTop)},
                 QProcessEnvironment::systemEnvironment());
    marker.waitFor("never", 10s);
    Child probe(QString(QUELMA_PROBE_BINARY), {viewer, "0"}, QProcessEnvironment::systemEnvironment());
    const auto line = probe.waitFor("calibrated", limit);
    if (line) std::printf("  strip on the viewer: %s\n", line->c_str());
    return line.has_value();
  }

  Figures measure(const QString& host, const QString& viewer, const std::string& mode, qint64 hostPid, qint64 viewerPid,
                  const QString& hostLog = {}, const QString& viewerLog = {}, FileMover* file = nullptr) {
    Figures figures;
    const long long from = monotonicNs();
    Child probe(QString(QUELMA_PROBE_BINARY), {viewer, QString::number(_seconds + 30)},
                QProcessEnvironment::systemEnvironment(), _logs + "/probe.log");
    if (!probe.waitFor("calibrated", 30s)) {
      std::printf("  the probe found no strip\n");
      return figures;
    }
    const double hostStart = quelma::bench::treeCpuSeconds(hostPid);
    const double viewerStart = quelma::bench::treeCpuSeconds(viewerPid);
    const unsigned long long bytesStart = loopbackBytes();
    QElapsedTimer wall;
    wall.start();
    if (file) file->start();
    const auto running = [&](const Child& marker) {
      if (file) file->poll();
      return !marker.running();
    };
    Child marker(
        QString(QUELMA_MARKER_BINARY),
        {host, mode == "sparse" ? QString("counter") : QString::fromStdString(mode),
         QString::number(mode == "sparse" ? kSparseFps : kFps), QString::number(_seconds), QString::number(kCodeTop)},
        QProcessEnvironment::systemEnvironment(), _logs + "/marker.log");
    std::optional<long long> changedAt;
    if (_rateChange) {
      runEventsUntil([&] { return running(marker); }, _rateChange->at);
      if (marker.running() && _rateChange->set(_rateChange->after)) changedAt = monotonicNs();
    }
    runEventsUntil([&] { return running(marker); }, std::chrono::seconds(_seconds + 20));
    const long long markerEnd = monotonicNs();
    if (file) file->stop(figures);
    if (changedAt) _rateChange->set(_rateChange->before);
    const double elapsed = wall.elapsed() / 1000.0;
    figures.hostCpu = (quelma::bench::treeCpuSeconds(hostPid) - hostStart) / elapsed * 100.0;
    figures.viewerCpu = (quelma::bench::treeCpuSeconds(viewerPid) - viewerStart) / elapsed * 100.0;
    if (_inNamespace) figures.kbps = static_cast<double>(loopbackBytes() - bytesStart) * 8.0 / elapsed / 1000.0;
    pause(700ms);
    probe.closeInput();
    runEventsUntil([&] { return !probe.running(); }, 5s);
    std::map<unsigned, long long> drawn;
    for (const auto& line : marker.lines) {
      std::istringstream fields(line);
      unsigned counter = 0;
      long long ns = 0;
      if (fields >> counter >> ns) drawn[counter] = ns;
    }
    std::vector<double> latencies;
    std::vector<std::pair<long long, double>> byDrawing;
    for (const auto& line : probe.lines) {
      std::istringstream fields(line);
      unsigned counter = 0;
      long long ns = 0;
      if (!(fields >> counter >> ns)) continue;
      const auto found = drawn.find(counter);
      if (found != drawn.end() && ns >= found->second - 1000000) {
        latencies.push_back((ns - found->second) / 1e6);
        byDrawing.emplace_back(found->second, latencies.back());
      }
    }
    if (changedAt) {
      std::vector<double> before;
      std::vector<double> after;
      for (const auto& [drawnAt, latency] : byDrawing) (drawnAt < *changedAt ? before : after).push_back(latency);
      std::sort(before.begin(), before.end());
      std::sort(after.begin(), after.end());
      figures.recovered = recoverySeconds(byDrawing, *changedAt, markerEnd);
      figures.p50Before = at(before, 0.5);
      figures.p95Before = at(before, 0.95);
      figures.p50After = at(after, 0.5);
      figures.p95After = at(after, 0.95);
    }
    std::sort(latencies.begin(), latencies.end());
    figures.p50 = at(latencies, 0.5);
    figures.p95 = at(latencies, 0.95);
    figures.p99 = at(latencies, 0.99);
    figures.seen = latencies.size();
    figures.drawn = drawn.size();
    if (!hostLog.isEmpty()) printSplit(hostLog, viewerLog, from, monotonicNs());
    return figures;
  }

  // Host CPU and the link's bit rate while nothing changes on the host's screen.
  void still(const char* who, qint64 hostPid, int seconds) {
    pause(2s);
    const double start = quelma::bench::treeCpuSeconds(hostPid);
    const unsigned long long bytes = loopbackBytes();
    QElapsedTimer wall;
    wall.start();
    pause(std::chrono::seconds(seconds));
    const double elapsed = wall.elapsed() / 1000.0;
    std::printf("  %-7s still screen: host CPU %.1f %% of a core", who,
                (quelma::bench::treeCpuSeconds(hostPid) - start) / elapsed * 100.0);
    if (_inNamespace)
      std::printf(", link %.1f kbit/s", static_cast<double>(loopbackBytes() - bytes) * 8.0 / elapsed / 1000.0);
    std::printf("\n");
    std::fflush(stdout);
  }

private:
  int _seconds;
  bool _inNamespace;
  QString _logs;
  std::optional<RateChange> _rateChange;
};

void print(const char* who, const Figures& f) {
  std::printf(
      "  %-7s p50 %6.1f ms  p95 %6.1f ms  p99 %6.1f ms  seen %5.1f %% (%zu of %zu)  CPU host %5.1f %% viewer %5.1f %%",
      who, f.p50, f.p95, f.p99, f.drawn ? 100.0 * f.seen / f.drawn : 0.0, f.seen, f.drawn, f.hostCpu, f.viewerCpu);
  if (f.kbps >= 0) std::printf("  link %.0f kbit/s", f.kbps);
  std::printf("\n");
  if (f.filesMoved) {
    std::printf("  %-7s file host -> viewer: %.1f MB/s (whole files that arrived during the run: %d)%s\n", who,
                f.fileMBps, *f.filesMoved, f.fileFailed ? ", one failed" : "");
  }
  if (f.recovered) {
    std::printf("  %-7s rate change: p50/p95 %.1f/%.1f ms before, %.1f/%.1f ms after; ", who, f.p50Before, f.p95Before,
                f.p50After, f.p95After);
    if (*f.recovered < 0) {
      std::printf("p95 not back under 250 ms by the end\n");
    } else {
      std::printf("p95 back under 250 ms %.1f s after the change\n", *f.recovered);
    }
  }
  std::fflush(stdout);
}

// The hosts' displays: their size, and how many RandR monitors side by side each is split into.
struct HostScreen {
  int width = 1920;
  int height = 1080;
  int monitors = 1;
};

// Splits a display into monitors side by side for as long as it lives (the first is primary and
// takes the screen's output), so the host lists them and a pick of all of them means something.
class MonitorSplit {
public:
  MonitorSplit(const QString& display, const HostScreen& screen)
      : _display(XOpenDisplay(display.toLocal8Bit().constData())) {
    if (_display == nullptr) return;
    const Window root = DefaultRootWindow(_display);
    XRRScreenResources* resources = XRRGetScreenResources(_display, root);
    const int width = screen.width / screen.monitors;
    for (int i = 0; i < screen.monitors; ++i) {
      const bool withOutput = i == 0 && resources != nullptr && resources->noutput > 0;
      XRRMonitorInfo* info = XRRAllocateMonitor(_display, withOutput ? 1 : 0);
      info->name = XInternAtom(_display, ("bench-" + std::to_string(i + 1)).c_str(), False);
      info->x = i * width;
      info->y = 0;
      info->width = width;
      info->height = screen.height;
      info->mwidth = width / 4;
      info->mheight = screen.height / 4;
      info->primary = i == 0 ? True : False;
      if (withOutput) info->outputs[0] = resources->outputs[0];
      XRRSetMonitor(_display, root, info);
      XRRFreeMonitors(info);
    }
    if (resources != nullptr) XRRFreeScreenResources(resources);
    XSync(_display, False);
  }
  ~MonitorSplit() {
    if (_display != nullptr) XCloseDisplay(_display);
  }
  MonitorSplit(const MonitorSplit&) = delete;
  MonitorSplit& operator=(const MonitorSplit&) = delete;

  int count() const {
    if (_display == nullptr) return 0;
    int found = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(_display, DefaultRootWindow(_display), True, &found);
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    return found;
  }

private:
  Display* _display;
};

HostScreen hostScreen;
std::vector<std::unique_ptr<MonitorSplit>> splits;

std::unique_ptr<Child> startXvfb(int number, const QString& logs, bool host = false) {
  const QString name = ":" + QString::number(number);
  const QString size = host ? QString("%1x%2x24").arg(hostScreen.width).arg(hostScreen.height) : "1920x1080x24";
  auto xvfb = std::make_unique<Child>(
      "Xvfb", QStringList{name, "-screen", "0", size, "-nolisten", "tcp", "-br", "-noreset"},
      QProcessEnvironment::systemEnvironment(), logs + "/xvfb" + QString::number(number) + ".log");
  const QString socket = "/tmp/.X11-unix/X" + QString::number(number);
  runEventsUntil([&] { return QFile::exists(socket) && runTool(name, "xdpyinfo", {"-display", name}); }, 15s);
  if (host && hostScreen.monitors > 1) {
    splits.push_back(std::make_unique<MonitorSplit>(name, hostScreen));
    std::printf("%s: %dx%d in %d RandR monitors\n", name.toStdString().c_str(), hostScreen.width, hostScreen.height,
                splits.back()->count());
  }
  return xvfb;
}

// A headless copy sharing `display`, its data under `home`, printing its frame times into `log`.
std::unique_ptr<Child> startHost(const QString& headless, const QString& display, const std::string& settings,
                                 const QString& home, const QStringList& arguments, const QString& log) {
  QDir().mkpath(home);
  QProcessEnvironment env = onDisplay(display);
  env.insert("QUELMA_CONFIG", QString::fromStdString(settings));
  env.insert("XDG_DATA_HOME", home + "/data");
  env.insert("XDG_CONFIG_HOME", home + "/config");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QUELMA_FRAME_TIMES", "1");
  return std::make_unique<Child>(Side::host, headless, QStringList{"--headless"} + arguments, env, log);
}

// One Quelma copy under test: a headless host sharing its display, the windowed viewer showing it.
struct QuelmaPair {
  std::string name;
  QString hostDisplay;
  QString viewerDisplay;
  std::unique_ptr<Child> viewer;
  std::unique_ptr<Child> host;
  QString hostLog;
  QString viewerLog;
  QString viewerHome;
  bool ready = false;

  bool start(const quelma::server::testing::TestDatabase& database, const quelma::server::testing::TestServer& server,
             const std::string& settings, const QString& home, const QString& quelma, const QString& headless,
             int windowWidth, int windowHeight, Bench& bench) {
    static int copies = 0;
    const int copy = copies++;
    // A running copy claims its profile machine-wide (another benchmark's too): names of this run's own.
    const std::string run = std::to_string(getpid()) + "-" + std::to_string(copy);
    const std::string viewerProfile = "v" + run;
    const std::string hostProfile = "h" + run;
    const QString homeB = home + "/viewer";
    viewerHome = homeB;
    if (const auto error = quelma::testing::seedAccount(
            server.url(), server.publishableKey(), "viewer" + std::to_string(copy) + "@example.com",
            "a long viewer secret 1", homeB + "/data/Quelma/shared_preferences.json", viewerProfile);
        !error.empty()) {
      std::fprintf(stderr, "signing the viewer up failed: %s\n", error.c_str());
      return false;
    }
    const auto before = quelma::testing::computerIds(database.adminUrl());
    QProcessEnvironment viewerEnv = onDisplay(viewerDisplay);
    viewerEnv.insert("QUELMA_CONFIG", QString::fromStdString(settings));
    viewerEnv.insert("QUELMA_PROFILE", QString::fromStdString(viewerProfile));
    viewerEnv.insert("HOME", homeB);
    viewerEnv.insert("XDG_DATA_HOME", homeB + "/data");
    viewerEnv.insert("XDG_CONFIG_HOME", homeB + "/config");
    viewerEnv.insert("XDG_CACHE_HOME", homeB + "/cache");
    viewerEnv.insert("QT_QPA_PLATFORM", "xcb");
    if (!viewerEnv.contains("GST_REGISTRY") && qEnvironmentVariableIsSet("HOME"))
      viewerEnv.insert("GST_REGISTRY", qEnvironmentVariable("HOME") + "/.cache/gstreamer-1.0/registry.x86_64.bin");
    viewerEnv.insert("QUELMA_FRAME_TIMES", "1");
    viewerLog = home + "-viewer.log";
    viewer = std::make_unique<Child>(Side::viewer, quelma, QStringList{}, viewerEnv, viewerLog);
    std::string idB;
    runEventsUntil(
        [&] {
          const auto ids = quelma::testing::computerIds(database.adminUrl());
          if (ids.size() > before.size()) idB = ids.back();
          return !idB.empty();
        },
        60s);
    hostLog = home + "-host.log";
    host = startHost(headless, hostDisplay, settings, home + "/host",
                     {"--profile", QString::fromStdString(hostProfile), "--accept-from", QString::fromStdString(idB)},
                     hostLog);
    const auto idLine = host->waitFor("computer-id ", 60s);
    const std::string idA = idLine ? idLine->substr(std::string("computer-id ").size()) : "";
    std::string window;
    if (idB.empty() || idA.empty()) {
      std::fprintf(stderr, "the programs did not come online\n");
      return false;
    }
    if (const auto error = quelma::testing::waitForLink(database.adminUrl(), idB); !error.empty()) {
      std::fprintf(stderr, "linking the viewer failed: %s\n", error.c_str());
      return false;
    }
    if (!runTool(viewerDisplay, "xdotool",
                 {"search", "--sync", "--onlyvisible", "--pid", QString::number(viewer->pid())}, &window) ||
        window.empty()) {
      return false;
    }
    window = window.substr(0, window.find('\n'));
    const QString w = QString::fromStdString(window);
    // The home page's Computer ID field (beside the invite card) in a 1280x720 window at the top left; then the window
    // covers the viewer's screen (or takes the size asked for).
    runTool(viewerDisplay, "xdotool", {"windowsize", "--sync", w, "1280", "720"});
    runTool(viewerDisplay, "xdotool", {"windowmove", "--sync", w, "0", "0"});
    pause(1s);
    runTool(viewerDisplay, "xdotool", {"mousemove", "--sync", "--window", w, "413", "440", "click", "1"});
    runTool(viewerDisplay, "xdotool", {"type", "--delay", "40", QString::fromStdString(idA)});
    runTool(viewerDisplay, "xdotool", {"key", "Return"});
    runTool(viewerDisplay, "xdotool", {"mousemove", "1910", "1070"});
    pause(3s);
    runTool(viewerDisplay, "xdotool",
            {"windowsize", "--sync", w, QString::number(windowWidth), QString::number(windowHeight)});
    if (hostScreen.monitors > 1) {
      // The host starts on its primary monitor: the viewer's key for all of them.
      runTool(viewerDisplay, "xdotool", {"windowfocus", "--sync", w});
      runTool(viewerDisplay, "xdotool", {"key", "--clearmodifiers", "ctrl+alt+shift+0"});
      pause(2s);
    }
    return bench.calibrate(hostDisplay, viewerDisplay, 90s);
  }
};

// Keeps the page's peer connections where the benchmark can read their statistics. Runs before the
// page's own scripts.
constexpr const char* kPeerProbe = R"JS(
(() => {
  const Original = window.RTCPeerConnection;
  window.__peers = [];
  window.RTCPeerConnection = function (...args) {
    const pc = new Original(...args);
    window.__peers.push(pc);
    return pc;
  };
  window.RTCPeerConnection.prototype = Original.prototype;
})();
)JS";

// The browser's receiving side so far, from its own statistics: frames decoded and dropped, and
// the mean milliseconds per frame in its jitter buffer, its decoder, and from the first packet to
// the decoded picture.
constexpr const char* kReceiveStats = R"JS(
(async () => {
  const pc = window.__peers[window.__peers.length - 1];
  let found = null;
  (await pc.getStats()).forEach((r) => {
    if (r.type === 'inbound-rtp' && (r.kind ?? r.mediaType) === 'video') found = r;
  });
  if (!found) return null;
  return {decoded: found.framesDecoded ?? 0, dropped: found.framesDropped ?? 0, keys: found.keyFramesDecoded ?? 0,
          jitter: found.jitterBufferDelay ?? 0, emitted: found.jitterBufferEmittedCount ?? 0,
          decode: found.totalDecodeTime ?? 0, processing: found.totalProcessingDelay ?? 0};
})()
)JS";

// The browser viewer: a headless copy makes a share link in control mode, Chromium opens its page
// in a window over the viewer's display and asks to connect, the host accepts.
struct BrowserPair {
  QString hostDisplay;
  QString viewerDisplay;
  std::unique_ptr<Child> host;
  std::unique_ptr<quelma::testing::Browser> browser;
  std::unique_ptr<quelma::testing::BrowserPage> page;
  QString hostLog;
  bool ready = false;

  nlohmann::json receiveStats() {
    try {
      return page->evaluate(kReceiveStats);
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  static void printSplit(const nlohmann::json& before, const nlohmann::json& after) {
    if (!before.is_object() || !after.is_object()) return;
    const auto delta = [&](const char* key) { return after.value(key, 0.0) - before.value(key, 0.0); };
    const double decoded = delta("decoded");
    if (decoded <= 0) {
      std::printf("  split: the browser decoded nothing\n");
      return;
    }
    const double emitted = delta("emitted");
    std::printf(
        "  split (browser's means over %.0f frames, %.0f dropped, %.0f key frames): jitter buffer %.2f, decode "
        "%.2f, first packet to decoded %.2f ms\n",
        decoded, delta("dropped"), delta("keys"), emitted > 0 ? delta("jitter") / emitted * 1000 : 0.0,
        delta("decode") / decoded * 1000, delta("processing") / decoded * 1000);
    std::fflush(stdout);
  }

  bool start(const quelma::server::testing::TestServer& server, const std::string& settings, const QString& home,
             const QString& headless, int windowWidth, int windowHeight, Bench& bench) {
    hostLog = home + "-host.log";
    host = startHost(headless, hostDisplay, settings, home + "/host",
                     {"--profile", QString("browser-host-%1").arg(getpid())}, hostLog);
    if (!host->waitFor("computer-id ", 60s)) {
      std::fprintf(stderr, "the browser's host did not come online\n");
      return false;
    }
    host->send("share control");
    const auto link = host->waitFor("share link: ", 30s);
    const auto at = link ? link->rfind("/s/") : std::string::npos;
    if (at == std::string::npos) {
      std::fprintf(stderr, "the host made no share link\n");
      return false;
    }
    const std::string url = server.url() + "/s/" + link->substr(at + 3, 10);
    try {
      browser = std::make_unique<quelma::testing::Browser>(
          (home + "/browser").toStdString(),
          quelma::testing::BrowserWindow{viewerDisplay.toStdString(), windowWidth, windowHeight});
      if (!browser->started()) {
        std::fprintf(stderr, "chromium did not start\n");
        return false;
      }
      page = browser->newPage();
      page->call("Page.addScriptToEvaluateOnNewDocument", {{"source", kPeerProbe}});
      page->navigate(url);
      if (!page->waitUntil("document.body && document.body.dataset.ready === 'true'", 20s)) {
        std::fprintf(stderr, "the share link's page did not load\n");
        return false;
      }
      page->evaluate("document.getElementById('connect').click()");
      if (!host->waitFor("host incoming", 30s)) {
        std::fprintf(stderr, "the page's request did not reach the host\n");
        return false;
      }
      host->send("accept");
      if (!page->waitUntil("document.getElementById('video').videoWidth > 0", 60s)) {
        std::fprintf(stderr, "the page shows no video: %s\n",
                     page->evaluate("document.getElementById('message').textContent").dump().c_str());
        return false;
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "driving the browser failed: %s\n", error.what());
      return false;
    }
    runTool(viewerDisplay, "xdotool", {"mousemove", "1910", "1070"});
    return bench.calibrate(hostDisplay, viewerDisplay, 60s);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  int seconds = 20;
  int windowWidth = 1920;
  int windowHeight = 1080;
  int firstDisplay = 72;
  bool runQuelma = true;
  bool runBrowser = true;
  bool runVnc = true;
  QString before;
  bool keep = false;
  int fileMebibytes = 0;
  std::vector<std::string> workloads{"counter", "motion"};
  for (int i = 1; i < arguments.size(); ++i) {
    const QString argument = arguments[i];
    const bool more = i + 1 < arguments.size();
    if (argument == "--seconds" && more) {
      seconds = arguments[++i].toInt();
    } else if (argument == "--window" && more) {
      const auto parts = arguments[++i].split('x');
      if (parts.size() == 2) {
        windowWidth = parts[0].toInt();
        windowHeight = parts[1].toInt();
      }
    } else if (argument == "--only" && more) {
      const QStringList only = arguments[++i].split(',');
      runQuelma = only.contains("quelma");
      runBrowser = only.contains("browser");
      runVnc = only.contains("vnc");
    } else if (argument == "--workloads" && more) {
      workloads.clear();
      for (const auto& name : arguments[++i].split(','))
        workloads.push_back(name == "still" ? "counter" : name.toStdString());
    } else if (argument == "--keep") {
      keep = true;
    } else if (argument == "--before" && more) {
      before = arguments[++i];
    } else if (argument == "--displays" && more) {
      firstDisplay = arguments[++i].toInt();
    } else if (argument == "--host-screen" && more) {
      const auto parts = arguments[++i].split('x');
      if (parts.size() != 2 || parts[0].toInt() < 64 || parts[1].toInt() < 64) {
        std::fprintf(stderr, "--host-screen takes WIDTHxHEIGHT\n");
        return 2;
      }
      hostScreen.width = parts[0].toInt();
      hostScreen.height = parts[1].toInt();
    } else if (argument == "--host-monitors" && more) {
      hostScreen.monitors = arguments[++i].toInt();
      if (hostScreen.monitors < 1 || hostScreen.monitors > 8) {
        std::fprintf(stderr, "--host-monitors takes 1 to 8\n");
        return 2;
      }
    } else if (argument == "--file" && more) {
      fileMebibytes = arguments[++i].toInt();
    }
  }
  const bool inNamespace = qEnvironmentVariableIsSet("QUELMA_BENCH_NETNS");
  QTemporaryDir folder;
  folder.setAutoRemove(false);
  const QString logs = folder.path();
  std::printf(
      "Screen-to-screen latency, host %dx%d (%d monitor%s%s), %d changes/s, %d s per workload, Quelma window %dx%d, "
      "%ld cores%s\n",
      hostScreen.width, hostScreen.height, hostScreen.monitors, hostScreen.monitors > 1 ? "s" : "",
      hostScreen.monitors > 1 ? ", the viewer picks all" : "", kFps, seconds, windowWidth, windowHeight,
      sysconf(_SC_NPROCESSORS_ONLN), inNamespace ? ", own network namespace" : "");
  std::printf("logs: %s\n", logs.toStdString().c_str());
  // A file of random bytes (nothing to gain from compression) that moves during every Quelma run.
  const QString filePath = logs + "/moving.bin";
  if (fileMebibytes > 0) {
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < fileMebibytes; ++i) {
      QRandomGenerator::global()->generate(reinterpret_cast<quint32*>(block.data()),
                                           reinterpret_cast<quint32*>(block.data() + block.size()));
      file.write(block);
    }
    std::printf("a %d MiB file moves from host to viewer during each Quelma run, sent again each time it arrives\n",
                fileMebibytes);
  }
  std::fflush(stdout);

  const QString vncHost = ":" + QString::number(firstDisplay + 2);
  const QString vncViewer = ":" + QString::number(firstDisplay + 3);
  std::vector<std::unique_ptr<Child>> displays;
  if (runVnc) {
    displays.push_back(startXvfb(firstDisplay + 2, logs, true));
    displays.push_back(startXvfb(firstDisplay + 3, logs));
  }
  Bench bench(seconds, inNamespace, logs);

  // Quelma: the database and server; per copy under test, the viewer's account, the windowed
  // viewer and the headless host that lets the viewer in.
  std::unique_ptr<quelma::server::testing::TestDatabase> database;
  std::unique_ptr<quelma::server::testing::TestServer> server;
  std::string settings;
  std::vector<std::unique_ptr<QuelmaPair>> pairs;
  BrowserPair web;
  std::vector<std::unique_ptr<quelma::bench::PortBridge>> bridges;
  if (runQuelma || runBrowser) {
    database = std::make_unique<quelma::server::testing::TestDatabase>();
    server = std::make_unique<quelma::server::testing::TestServer>(*database);
    settings = server->writeClientSettings((logs + "/client.json").toStdString());
    if (sides().split()) {
      // Each side reaches the backend on its own loopback, as it would without the split.
      bridges.push_back(std::make_unique<quelma::bench::PortBridge>(sides().hostNet, server->port()));
      bridges.push_back(std::make_unique<quelma::bench::PortBridge>(sides().viewerNet, server->port()));
      if (runBrowser) {
        std::printf("the browser viewer is not run across a delayed link (it would sit on neither side)\n");
        runBrowser = false;
      }
    }
    std::vector<std::pair<std::string, QString>> copies;
    if (runQuelma) copies.emplace_back("Quelma", QString());
    if (runQuelma && !before.isEmpty()) copies.insert(copies.begin(), {"before", before});
    int next = firstDisplay + 4;
    for (const auto& [name, programs] : copies) {
      auto pair = std::make_unique<QuelmaPair>();
      pair->name = name;
      pair->hostDisplay = ":" + QString::number(next);
      pair->viewerDisplay = ":" + QString::number(next + 1);
      displays.push_back(startXvfb(next, logs, true));
      displays.push_back(startXvfb(next + 1, logs));
      next += 2;
      const QString quelma = programs.isEmpty() ? QString(QUELMA_BINARY) : programs + "/quelma";
      const QString headless =
          programs.isEmpty() ? QString(QUELMA_HEADLESS_BINARY) : programs + "/quelma-test-headless";
      pair->ready = pair->start(*database, *server, settings, logs + "/" + QString::fromStdString(name), quelma,
                                headless, windowWidth, windowHeight, bench);
      if (!pair->ready)
        std::fprintf(stderr, "%s: the viewer shows no picture of the host (logs in %s)\n", name.c_str(),
                     logs.toStdString().c_str());
      pairs.push_back(std::move(pair));
    }
    if (runBrowser) {
      web.hostDisplay = ":" + QString::number(next);
      web.viewerDisplay = ":" + QString::number(next + 1);
      displays.push_back(startXvfb(next, logs, true));
      displays.push_back(startXvfb(next + 1, logs));
      web.ready = web.start(*server, settings, logs + "/browser", QString(QUELMA_HEADLESS_BINARY), windowWidth,
                            windowHeight, bench);
      if (!web.ready)
        std::fprintf(stderr, "browser: the page shows no picture of the host (logs in %s)\n",
                     logs.toStdString().c_str());
    }
  }

  const auto withVnc = [&](const std::function<void(qint64, qint64)>& body) {
    // With the sides split, the server listens where the viewer's side reaches it, across the link.
    const QStringList listen =
        sides().split() ? QStringList{"-listen", sides().hostAddress} : QStringList{"-localhost"};
    Child server(Side::host, "x11vnc",
                 QStringList{"-display", vncHost} + listen +
                     QStringList{"-nopw", "-shared", "-forever", "-wait", "1", "-defer", "1", "-nonap", "-nowait_bog",
                                 "-sb", "0", "-ncache", "0", "-nosel", "-noxrecord", "-rfbport", "5974", "-quiet"},
                 QProcessEnvironment::systemEnvironment(), logs + "/x11vnc.log");
    pause(1500ms);
    Child client(Side::viewer, "xtigervncviewer",
                 {"-display", vncViewer, "-FullScreen", "-ViewOnly", "-Shared", sides().hostAddress + "::5974"},
                 QProcessEnvironment::systemEnvironment(), logs + "/vncviewer.log");
    if (bench.calibrate(vncHost, vncViewer, 30s)) {
      body(server.pid(), client.pid());
    } else {
      std::printf("  VNC: the viewer shows no picture of the host\n");
    }
  };

  for (const auto& workload : workloads) {
    std::printf("\n== %s ==\n", workload == "counter"  ? "small change on a still screen"
                                : workload == "sparse" ? "one small change about every second on a still screen"
                                : workload == "photo"  ? "small change, the rest a scrolling photo-like texture"
                                                       : "small change, the rest in full motion (flat colours)");
    std::fflush(stdout);
    std::optional<Figures> vnc;
    if (runVnc) {
      withVnc([&](qint64 serverPid, qint64 clientPid) {
        vnc = bench.measure(vncHost, vncViewer, workload, serverPid, clientPid);
        print("VNC", *vnc);
      });
    }
    const auto ratio = [](const char* who, const Figures& figures, const char* to,
                          const std::optional<Figures>& other) {
      if (other && other->p50 > 0 && other->p95 > 0 && figures.p50 > 0) {
        std::printf("  %-7s / %s: p50 %.2fx, p95 %.2fx\n", who, to, figures.p50 / other->p50, figures.p95 / other->p95);
      }
    };
    std::optional<Figures> desktop;
    for (const auto& pair : pairs) {
      if (!pair->ready) continue;
      bench.calibrate(pair->hostDisplay, pair->viewerDisplay, 30s);
      std::optional<FileMover> file;
      if (fileMebibytes > 0)
        file.emplace(*pair->host, filePath, pair->viewerHome + "/Downloads/Quelma", qint64{fileMebibytes} << 20);
      const Figures figures =
          bench.measure(pair->hostDisplay, pair->viewerDisplay, workload, pair->host->pid(), pair->viewer->pid(),
                        pair->hostLog, pair->viewerLog, file ? &*file : nullptr);
      print(pair->name.c_str(), figures);
      ratio(pair->name.c_str(), figures, "VNC", vnc);
      if (pair->name == "Quelma") desktop = figures;
    }
    if (web.ready) {
      bench.calibrate(web.hostDisplay, web.viewerDisplay, 30s);
      const nlohmann::json before = web.receiveStats();
      const Figures figures =
          bench.measure(web.hostDisplay, web.viewerDisplay, workload, web.host->pid(), web.browser->pid());
      print("Browser", figures);
      web.printSplit(before, web.receiveStats());
      ratio("Browser", figures, "VNC", vnc);
      ratio("Browser", figures, "Quelma", desktop);
    }
  }
  std::printf("\n== still screen (nothing changes for 10 s) ==\n");
  if (runVnc) withVnc([&](qint64 serverPid, qint64) { bench.still("VNC", serverPid, 10); });
  bool allReady = true;
  for (const auto& pair : pairs) {
    if (pair->ready) bench.still(pair->name.c_str(), pair->host->pid(), 10);
    allReady = allReady && pair->ready;
  }
  if (runBrowser) {
    if (web.ready) bench.still("Browser", web.host->pid(), 10);
    allReady = allReady && web.ready;
  }
  web = BrowserPair();
  pairs.clear();
  server.reset();
  bridges.clear();
  database.reset();
  splits.clear();
  displays.clear();
  if (allReady && !keep) QDir(logs).removeRecursively();
  return 0;
}
