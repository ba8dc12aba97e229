// End-to-end figures of the WebRTC transport on this machine, over loopback:
//   1. glass-to-glass latency: webrtc_marker draws a frame counter on an Xvfb screen, the host
//      captures it, the controller decodes it and reads the counter back;
//   2. input latency: controller sendInput → host input sink, idle and during a bulk transfer;
//   3. data-channel bulk throughput with the files flow control (1 MiB high, 256 KiB low water);
//   4. host CPU while sharing a static and a busy screen, and the bit rate of each.
// The host runs in a child process (this program with --host), the controller here; they
// exchange the offer, answer and candidates over the child's standard input and output.
//
// Usage: webrtc_bench [--codec h264,vp8] [--sizes 1280x720,1920x1080] [--seconds N] [--skip-bulk]
//                     [--encode-still] [--bulk-only]
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/base/qt_clock.h"
#include "app/base/tasks.h"
#include "app/protocol/files_message.h"
#include "app/protocol/transfer_id.h"
#include "app/session/webrtc/frame_source.h"
#include "app/session/webrtc/gst/live_webrtc_api.h"
#include "app/session/webrtc/webrtc_peer_bridge.h"
#include "bench/common/process_cpu.h"

using namespace quelma;
using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace {

// Waits in the event loop (sleeping, not spinning: the figures would suffer from a busy core)
// until `done()` holds or `limit` passes.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  check.start(2);
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr failure;
    bool finished = false;
  };
  // Shared, so a step that finishes after the limit still writes into live memory.
  auto outcome = std::make_shared<Outcome>();
  [](QCoro::Task<T> task, std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        outcome->result = true;
      } else {
        outcome->result = co_await std::move(task);
      }
    } catch (...) {
      outcome->failure = std::current_exception();
    }
    outcome->finished = true;
  }(std::move(task), outcome);
  if (!runEventsUntil([&] { return outcome->finished; }, limit))
    throw std::runtime_error("a step did not finish in time");
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->result);
}

long long monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::uint64_t highWater = 1048576;
constexpr std::uint64_t lowWater = 262144;
constexpr std::size_t chunkPayload = 32768;

gst::VideoCodec codecFrom(const std::string& name) {
  return name == "vp8" ? gst::VideoCodec::vp8 : gst::VideoCodec::h264;
}

Json candidateJson(const IceCandidate& candidate) {
  return Json{{"candidate", candidate.candidate}, {"mline", candidate.sdpMLineIndex.value_or(0)}};
}

IceCandidate candidateFrom(const Json& json) {
  return IceCandidate{json.value("candidate", ""), std::nullopt, json.value("mline", 0)};
}

// Line-based JSON messages on a pair of file descriptors or a child process.
void writeLine(const Json& message) {
  const std::string line = message.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// The host: shares the X screen given on the command line.

class BenchSink final : public HostInputSink {
public:
  void inject(const std::string& message) override {
    const auto json = Json::parse(message, nullptr, false);
    if (json.is_object() && json.contains("x")) {
      const long long sequence = std::llround(json["x"].get<double>() * 100000.0);
      writeLine(Json{{"inject", sequence}, {"ns", monotonicNs()}});
    }
  }
  void setConnected(bool) override {}
  void setMode(SessionMode) override {}
  void releaseHeldInput(std::string_view) override {}
};

int runHost(const std::string& display, const std::string& codec, bool skipStill) {
  QtClock clock;
  gst::LiveWebrtcOptions options;
  options.capture = gst::LiveWebrtcOptions::Capture::x11;
  options.display = display;
  options.codec = codecFrom(codec);
  options.peer.localAddresses = {"127.0.0.1"};
  options.peer.skipStillFrames = skipStill;
  auto api = std::make_shared<gst::LiveWebrtcApi>(options);
  WebrtcPeerBridgeOptions bridgeOptions;
  bridgeOptions.files = true;
  bridgeOptions.hostInput = std::make_shared<BenchSink>();
  auto bridge = WebrtcPeerBridge::create(currentPlatform(), api, clock, bridgeOptions);

  std::shared_ptr<FilesChannel> files;
  auto events = bridge->listenEvents([&](const BridgeEvent& event) {
    if (auto* candidate = std::get_if<IceCandidateEvent>(&event)) {
      writeLine(Json{{"ice", candidateJson(candidate->candidate)}});
    } else if (auto* state = std::get_if<ConnectionStateEvent>(&event)) {
      writeLine(Json{{"state", std::string(peerConnectionStateName(state->state))}});
    } else if (auto* capture = std::get_if<CaptureErrorEvent>(&event)) {
      writeLine(Json{{"captureError", capture->message}});
    }
  });
  Subscription lowSubscription;
  auto channels = bridge->listenFilesChannels([&](const std::shared_ptr<FilesChannel>& channel) {
    files = channel;
    files->setBufferedAmountLowThreshold(lowWater);
  });

  // Bulk sending with the files flow control: stop above the high water, resume when the channel
  // drains to the low water (and poll every 50 ms in case that signal is missed).
  std::uint64_t bulkTotal = 0;
  std::uint64_t bulkSent = 0;
  const std::string transfer = newTransferId();
  const std::vector<std::uint8_t> payload(chunkPayload, 0x5a);
  const std::vector<std::uint8_t> chunk = encodeChunk(transfer, payload);
  std::function<void()> pump = [&] {
    if (!files) return;
    while (bulkSent < bulkTotal && files->bufferedAmount() < highWater) {
      files->sendBinary(chunk);
      bulkSent += chunk.size();
    }
  };
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    pump();
    if (bulkSent >= bulkTotal) poll.stop();
  });

  QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  bool quit = false;
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char buffer[65536];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) {
      quit = true;
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(count));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const Json message = Json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (!message.is_object()) continue;
      if (message.contains("answer")) {
        spawn(bridge->setRemoteDescription({"answer", message["answer"].get<std::string>()}));
      } else if (message.contains("ice")) {
        spawn(bridge->addIceCandidate(candidateFrom(message["ice"])), [](std::exception_ptr) {});
      } else if (message.contains("bulk")) {
        bulkTotal = bulkSent + message["bulk"].get<std::uint64_t>();
        if (files && !lowSubscription.active()) {
          lowSubscription = files->bufferedAmountLow().listen([&](const std::monostate&) { pump(); });
        }
        pump();
        poll.start();
      } else if (message.contains("quit")) {
        quit = true;
      }
    }
  });

  runTask(bridge->createPeer({}, SessionMode::control, false, PeerRole::host, "bench"), 30s);
  const SessionDescription offer = runTask(bridge->createOffer(), 30s);
  writeLine(Json{{"offer", offer.sdp}});
  runEventsUntil([&] { return quit; }, std::chrono::hours(1));
  runTask(bridge->closePeer(), 10s);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The controller: drives the scenarios.

struct Percentiles {
  double p50 = 0;
  double p95 = 0;
  double p99 = 0;
  std::size_t count = 0;
};

Percentiles percentiles(std::vector<double> values) {
  Percentiles result;
  result.count = values.size();
  if (values.empty()) return result;
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
  };
  result.p50 = at(0.50);
  result.p95 = at(0.95);
  result.p99 = at(0.99);
  return result;
}

class Xvfb {
public:
  Xvfb(int width, int height) {
    for (int number = 90; number < 140; ++number) {
      if (!QFile::exists(QString("/tmp/.X11-unix/X%1").arg(number)) &&
          !QFile::exists(QString("/tmp/.X%1-lock").arg(number))) {
        display = ":" + std::to_string(number);
        _socket = QString("/tmp/.X11-unix/X%1").arg(number);
        break;
      }
    }
    _process.start("Xvfb", {QString::fromStdString(display), "-screen", "0", QString("%1x%2x24").arg(width).arg(height),
                            "-nolisten", "tcp", "-br"});
    _process.waitForStarted(5000);
    runEventsUntil([&] { return QFile::exists(_socket); }, 10s);
  }
  ~Xvfb() {
    _process.terminate();
    _process.waitForFinished(5000);
  }
  std::string display;

private:
  QString _socket;
  QProcess _process;
};

class HostProcess {
public:
  HostProcess(const std::string& display, const std::string& codec, bool skipStill) {
    QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
      while (_process.canReadLine()) {
        const Json message = Json::parse(_process.readLine().toStdString(), nullptr, false);
        if (message.is_object() && onMessage) onMessage(message);
      }
    });
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QCoreApplication::applicationFilePath(),
                   {"--host", QString::fromStdString(display), QString::fromStdString(codec), skipStill ? "1" : "0"});
    _process.waitForStarted(5000);
  }
  ~HostProcess() {
    send(Json{{"quit", 1}});
    if (!_process.waitForFinished(10000)) _process.kill();
  }
  void send(const Json& message) { _process.write(QByteArray::fromStdString(message.dump() + "\n")); }
  qint64 pid() const { return _process.processId(); }
  std::function<void(const Json&)> onMessage;

private:
  QProcess _process;
};

struct Marker {
  Marker(const std::string& display, const std::string& mode, int seconds) {
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
      while (process.canReadLine()) {
        std::istringstream line(process.readLine().toStdString());
        unsigned counter = 0;
        long long ns = 0;
        if (line >> counter >> ns) drawn[counter] = ns;
      }
    });
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("webrtc_marker");
    process.start(program,
                  {QString::fromStdString(display), QString::fromStdString(mode), "30", QString::number(seconds)});
    process.waitForStarted(5000);
  }
  ~Marker() {
    if (!process.waitForFinished(2000)) process.kill();
  }
  bool finished() const { return process.state() == QProcess::NotRunning; }
  QProcess process;
  std::map<unsigned, long long> drawn;
};

// Reads the marker's code from a decoded frame: 16 blocks of 48 pixels at the top-left.
std::optional<unsigned> readCounter(const QImage& frame) {
  if (frame.width() < 16 * 48 || frame.height() < 48) return std::nullopt;
  unsigned code = 0;
  for (int bit = 0; bit < 16; ++bit) {
    if (qGray(frame.pixel(bit * 48 + 24, 24)) > 128) code |= 1U << bit;
  }
  const unsigned counter = code & 0xFFF;
  const unsigned check = (counter ^ (counter >> 4) ^ (counter >> 8)) & 0xF;
  if ((code >> 12) != check) return std::nullopt;
  return counter;
}

struct Scenario {
  int width;
  int height;
  std::string codec;
  int seconds;
  bool bulk;
  bool skipStill;
  bool bulkOnly;
};

void runScenario(const Scenario& scenario) {
  std::printf("\n== %dx%d at 30 fps, %s%s ==\n", scenario.width, scenario.height, scenario.codec.c_str(),
              scenario.skipStill ? "" : ", still frames encoded");
  Xvfb xvfb(scenario.width, scenario.height);
  QtClock clock;
  gst::LiveWebrtcOptions options;
  options.codec = codecFrom(scenario.codec);
  options.peer.localAddresses = {"127.0.0.1"};
  auto api = std::make_shared<gst::LiveWebrtcApi>(options);
  WebrtcPeerBridgeOptions bridgeOptions;
  bridgeOptions.files = true;
  bridgeOptions.statsPeriod = 1s;
  auto bridge = WebrtcPeerBridge::create(currentPlatform(), api, clock, bridgeOptions);

  HostProcess host(xvfb.display, scenario.codec, scenario.skipStill);
  std::map<long long, long long> sentAt;
  std::vector<double> inputLatencies;
  std::optional<SessionDescription> offer;
  std::vector<IceCandidate> early;
  bool controllerReady = false;
  bool hostConnected = false;
  host.onMessage = [&](const Json& message) {
    if (message.contains("offer")) {
      offer = SessionDescription{"offer", message["offer"].get<std::string>()};
    } else if (message.contains("ice")) {
      if (controllerReady) {
        spawn(bridge->addIceCandidate(candidateFrom(message["ice"])), [](std::exception_ptr) {});
      } else {
        early.push_back(candidateFrom(message["ice"]));
      }
    } else if (message.contains("inject")) {
      const auto sent = sentAt.find(message["inject"].get<long long>());
      if (sent != sentAt.end()) inputLatencies.push_back((message["ns"].get<long long>() - sent->second) / 1e6);
    } else if (message.contains("state")) {
      hostConnected = message["state"] == "connected";
    } else if (message.contains("captureError")) {
      std::printf("host capture error: %s\n", message["captureError"].get<std::string>().c_str());
    }
  };

  std::shared_ptr<FilesChannel> files;
  std::vector<PeerStats> stats;
  std::optional<RemoteVideo> video;
  bool inputOpen = false;
  auto events = bridge->listenEvents([&](const BridgeEvent& event) {
    if (auto* candidate = std::get_if<IceCandidateEvent>(&event)) {
      host.send(Json{{"ice", candidateJson(candidate->candidate)}});
    } else if (auto* sample = std::get_if<StatsEvent>(&event)) {
      stats.push_back(sample->stats);
    } else if (auto* remote = std::get_if<RemoteVideoEvent>(&event)) {
      video = remote->video;
    } else if (auto* channel = std::get_if<DataChannelStateEvent>(&event)) {
      inputOpen = channel->open;
    }
  });
  auto channels = bridge->listenFilesChannels([&](const std::shared_ptr<FilesChannel>& channel) { files = channel; });

  QElapsedTimer connectTime;
  if (!runEventsUntil([&] { return offer.has_value(); }, 30s)) {
    std::printf("the host made no offer\n");
    return;
  }
  connectTime.start();
  runTask(bridge->createPeer({}, SessionMode::control, false, PeerRole::controller, "bench"), 30s);
  controllerReady = true;
  for (const auto& candidate : early) runTask(bridge->addIceCandidate(candidate));
  runTask(bridge->setRemoteDescription(*offer));
  const SessionDescription answer = runTask(bridge->createAnswer());
  host.send(Json{{"answer", answer.sdp}});
  if (!runEventsUntil([&] { return hostConnected && inputOpen && video.has_value(); }, 30s)) {
    std::printf("no connection or no video\n");
    return;
  }
  std::printf("connected, first frame after %lld ms (offer to decoded frame)\n",
              static_cast<long long>(connectTime.elapsed()));
  auto frames = FrameSourceRegistry::instance().find(video->frameSourceId);

  // 1. Glass to glass.
  if (!scenario.bulkOnly) {
    std::map<unsigned, long long> decodedAt;
    auto subscription = frames->onFrame([&] {
      const long long now = monotonicNs();
      if (auto counter = readCounter(frames->latestFrame())) decodedAt.emplace(*counter, now);
    });
    Marker marker(xvfb.display, "counter", scenario.seconds);
    runEventsUntil([&] { return marker.finished(); }, std::chrono::seconds(scenario.seconds + 10));
    runEventsUntil([] { return false; }, 500ms);
    std::vector<double> latencies;
    for (const auto& [counter, decoded] : decodedAt) {
      const auto drawn = marker.drawn.find(counter);
      if (drawn != marker.drawn.end()) latencies.push_back((decoded - drawn->second) / 1e6);
    }
    const auto figures = percentiles(latencies);
    std::printf("glass-to-glass: p50 %.1f ms, p95 %.1f ms, min %.1f ms (%zu of %zu frames read back)\n", figures.p50,
                figures.p95, latencies.empty() ? 0.0 : *std::min_element(latencies.begin(), latencies.end()),
                figures.count, marker.drawn.size());
  }

  // 4a. Static screen: host CPU and bit rate.
  const auto measureHost = [&](const char* label, int seconds) {
    runEventsUntil([] { return false; }, 2s);
    const std::size_t firstSample = stats.size();
    const double cpuStart = quelma::bench::cpuSeconds(host.pid());
    QElapsedTimer wall;
    wall.start();
    runEventsUntil([] { return false; }, std::chrono::seconds(seconds));
    const double cpu = (quelma::bench::cpuSeconds(host.pid()) - cpuStart) / (wall.elapsed() / 1000.0) * 100.0;
    std::optional<double> kbps;
    if (stats.size() >= firstSample + 2) kbps = stats.back().kbpsSince(stats[firstSample]);
    std::printf("%s: host CPU %.1f %% of one core, video %.0f kbps, %.1f fps\n", label, cpu, kbps.value_or(-1),
                stats.empty() ? 0.0 : stats.back().fps.value_or(0));
  };
  if (!scenario.bulkOnly) measureHost("static screen", 10);

  // 4b. Busy screen.
  if (!scenario.bulkOnly) {
    Marker busy(xvfb.display, "busy", 14);
    measureHost("busy screen", 10);
    runEventsUntil([&] { return busy.finished(); }, 20s);
  }

  // 2. Input latency, idle.
  long long sequence = 0;
  const auto sendInputFor = [&](std::chrono::milliseconds duration, const std::function<bool()>& stop) {
    inputLatencies.clear();
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      ++sequence;
      sentAt[sequence] = monotonicNs();
      bridge->sendInput(InputMessage(MouseMoveInput{static_cast<double>(sequence) / 100000.0, 0.5}));
    });
    timer.start();
    runEventsUntil([&] { return elapsed.elapsed() >= duration.count() || (stop && stop()); }, duration + 60s);
    timer.stop();
    runEventsUntil([] { return false; }, 300ms);
    return percentiles(inputLatencies);
  };
  const auto idle = sendInputFor(5s, {});
  std::printf("input latency, idle: p50 %.2f ms, p99 %.2f ms (%zu messages)\n", idle.p50, idle.p99, idle.count);

  // 3. Bulk throughput (host → controller on "files"), with input flowing at the same time.
  runEventsUntil([&] { return files != nullptr; }, 10s);
  if (scenario.bulk && files) {
    const std::uint64_t total = 96ULL * 1024 * 1024;
    std::uint64_t received = 0;
    auto frameSubscription = files->frames().listen([&](const FilesFrame& frame) {
      if (auto* binary = std::get_if<FilesBinaryFrame>(&frame)) received += binary->bytes.size();
    });
    QElapsedTimer transfer;
    transfer.start();
    const double hostCpuStart = quelma::bench::cpuSeconds(host.pid());
    const double ownCpuStart = quelma::bench::cpuSeconds(QCoreApplication::applicationPid());
    host.send(Json{{"bulk", total}});
    const auto busyInput = sendInputFor(120s, [&] { return received >= total; });
    const double seconds = transfer.elapsed() / 1000.0;
    std::printf("bulk: %.1f MB/s (%.1f MiB/s) over %.1f s; CPU: sender (host) %.0f %%, receiver %.0f %%\n",
                received / seconds / 1e6, received / seconds / 1048576.0, seconds,
                (quelma::bench::cpuSeconds(host.pid()) - hostCpuStart) / seconds * 100.0,
                (quelma::bench::cpuSeconds(QCoreApplication::applicationPid()) - ownCpuStart) / seconds * 100.0);
    std::printf("input latency during the transfer: p50 %.2f ms, p99 %.2f ms (%zu messages)\n", busyInput.p50,
                busyInput.p99, busyInput.count);
  }
  runTask(bridge->closePeer(), 10s);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() >= 5 && arguments[1] == "--host") {
    return runHost(arguments[2].toStdString(), arguments[3].toStdString(), arguments[4] == "1");
  }
  std::vector<std::string> codecs{"h264"};
  std::vector<std::pair<int, int>> sizes{{1280, 720}, {1920, 1080}};
  int seconds = 15;
  bool bulk = true;
  bool skipStill = true;
  bool bulkOnly = false;
  for (int i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--codec" && i + 1 < arguments.size()) {
      codecs.clear();
      for (const auto& codec : arguments[++i].split(',')) codecs.push_back(codec.toStdString());
    } else if (arguments[i] == "--sizes" && i + 1 < arguments.size()) {
      sizes.clear();
      for (const auto& size : arguments[++i].split(',')) {
        const auto parts = size.split('x');
        if (parts.size() == 2) sizes.emplace_back(parts[0].toInt(), parts[1].toInt());
      }
    } else if (arguments[i] == "--seconds" && i + 1 < arguments.size()) {
      seconds = arguments[++i].toInt();
    } else if (arguments[i] == "--skip-bulk") {
      bulk = false;
    } else if (arguments[i] == "--bulk-only") {
      bulkOnly = true;
    } else if (arguments[i] == "--encode-still") {
      skipStill = false;
    }
  }
  std::printf("WebRTC transport benchmarks (%ld cores)\n", sysconf(_SC_NPROCESSORS_ONLN));
  for (const auto& codec : codecs) {
    for (const auto& [width, height] : sizes)
      runScenario(Scenario{width, height, codec, seconds, bulk, skipStill, bulkOnly});
  }
  return 0;
}
