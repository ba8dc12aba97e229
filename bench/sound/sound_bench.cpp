// The host's sound end to end, over a live loopback pair (host and viewer in this process), with a
// PulseAudio server of the benchmark's own (three null sinks) and an Xvfb screen the host shares:
//   1. latency: a click (a 100 ms tone burst) played on the host's output ("host_out") until it is
//      heard on the viewer's output ("viewer_out"); both are timed where they are heard, on the
//      sinks' monitors, by the same kind of listener on CLOCK_MONOTONIC. The same click also
//      plays on "ref_out", a sink nothing sends: its onset against the host's is the listeners'
//      own error (the reference, ~0).
//   2. picture and sound: with each click a white square is drawn on the host's screen; its
//      arrival in a decoded frame on the viewer gives the picture's latency, and the offset is
//      the sound's latency minus the picture's (> 0: the sound comes late).
//   3. gaps: a steady tone for a while; every stretch where the viewer's output falls below a
//      third of the tone's level counts, on the host's output too (the reference: none).
//   4. bit rate and CPU of the sender's chain (the session's own capture and encoder
//      description) on silence, a tone and noise (harder than any music), in a child process.
// Loss and rate: run through run_sound_bench.sh (LOSS=2, RATE=2mbit), which reuses the screen
// benchmark's namespace wrapper.
//
// Usage: sound_bench [--displays 280-299] [--clicks N] [--tone-seconds N] [--motion] [--skip-encode]
//                    [--trace] (what the viewer played around each click it did not hear)
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/session/webrtc/frame_source.h"
#include "app/session/webrtc/gst/audio_send_chain.h"
#include "app/session/webrtc/gst/gst_support.h"
#include "app/session/webrtc/gst/testing/loopback_pair.h"
#include "app/session/webrtc/gst/testing/sound_server.h"

// Last: its macros (Bool, Status, None) would break the headers above.
#include <X11/Xlib.h>

using namespace quelma;
using namespace std::chrono_literals;
using testing::runEventsUntil;
using testing::runTask;

namespace {

constexpr int rate = 48000;
// The tone plays at 0.3 of full scale; a 1 ms block whose peak passes `loud` is sound.
constexpr float loud = 0.1f;
constexpr float quiet = 0.02f;

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Percentiles {
  std::size_t count = 0;
  double p50 = 0, p95 = 0, min = 0, max = 0;
};

Percentiles percentiles(std::vector<double> values) {
  Percentiles result;
  result.count = values.size();
  if (values.empty()) return result;
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
  };
  result.p50 = at(0.50);
  result.p95 = at(0.95);
  result.min = values.front();
  result.max = values.back();
  return result;
}

// A pipeline of the benchmark's own, torn down with it.
class Pipeline {
public:
  explicit Pipeline(const std::string& description) {
    gst::ensureInitialised();
    GError* error = nullptr;
    _pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
      std::fprintf(stderr, "pipeline: %s\n", error->message);
      g_error_free(error);
    }
  }
  ~Pipeline() {
    if (_pipeline == nullptr) return;
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    gst_object_unref(_pipeline);
  }
  void stop() {
    if (_pipeline != nullptr) gst_element_set_state(_pipeline, GST_STATE_NULL);
  }
  void play() {
    if (_pipeline != nullptr) gst_element_set_state(_pipeline, GST_STATE_PLAYING);
  }
  GstElement* element(const char* name) const { return gst_bin_get_by_name(GST_BIN(_pipeline), name); }
  explicit operator bool() const { return _pipeline != nullptr; }

private:
  GstElement* _pipeline = nullptr;
};

// What a sink's monitor plays, in 1 ms blocks stamped on CLOCK_MONOTONIC. A buffer arrives some
// time after its last sample was played; the earliest arrival over the last second, counted back
// by the samples since, dates every sample (arrivals late by scheduling do not move it).
class Ear {
public:
  struct Block {
    long long ns = 0;      // its first sample
    float peak = 0;        // the largest magnitude in it
    long long loudNs = 0;  // its first sample above `loud`, or 0
  };

  explicit Ear(const std::string& device)
      : _pipeline("pulsesrc device=" + device +
                  " buffer-time=20000 latency-time=5000 client-name=sound-bench ! audioconvert ! "
                  "audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink name=ear sync=false") {
    GstElement* sink = _pipeline.element("ear");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appSink, gpointer self) {
      static_cast<Ear*>(self)->take(appSink);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);
    _pipeline.play();
  }
  // Its streaming thread writes into the members below: it stops before they go.
  ~Ear() { _pipeline.stop(); }
  Ear(const Ear&) = delete;
  Ear& operator=(const Ear&) = delete;

  std::vector<Block> blocks() const {
    std::lock_guard lock(_mutex);
    return _blocks;
  }
  // The samples dated from `from` to `to` (the samples are kept for the whole run).
  std::vector<float> samples(long long from, long long to) const {
    std::lock_guard lock(_mutex);
    std::vector<float> found;
    for (std::size_t i = 0; i < _blocks.size(); ++i) {
      if (_blocks[i].ns < from || _blocks[i].ns > to) continue;
      const std::size_t first = i * 48;
      for (std::size_t j = first; j < std::min(first + 48, _samples.size()); ++j) found.push_back(_samples[j]);
    }
    return found;
  }
  std::size_t blockCount() const {
    std::lock_guard lock(_mutex);
    return _blocks.size();
  }

  // Moments where sound starts after at least `silence` of quiet.
  std::vector<long long> onsets(std::chrono::milliseconds silence = 30ms) const {
    std::vector<long long> found;
    long long quietSince = 0;
    bool sounding = true;
    for (const auto& block : blocks()) {
      if (block.peak < quiet) {
        if (sounding) quietSince = block.ns;
        sounding = false;
      } else if (block.peak >= loud && !sounding) {
        if (block.ns - quietSince >= std::chrono::nanoseconds(silence).count()) found.push_back(block.loudNs);
        sounding = true;
      }
    }
    return found;
  }

private:
  void take(GstAppSink* sink) {
    const long long arrived = monotonicNs();
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const auto* values = reinterpret_cast<const std::int16_t*>(map.data);
      const std::size_t count = map.size / 2;
      const long long end = _taken + static_cast<long long>(count);
      const long long start = arrived - end * 1000000000LL / rate;
      _starts.emplace_back(arrived, start);
      while (_starts.front().first < arrived - 1000000000LL) _starts.pop_front();
      long long origin = start;
      for (const auto& [at, candidate] : _starts) origin = std::min(origin, candidate);
      const auto timeOf = [&](long long index) { return origin + index * 1000000000LL / rate; };
      std::lock_guard lock(_mutex);
      for (std::size_t i = 0; i < count; ++i) {
        const long long index = _taken + static_cast<long long>(i);
        const float value = std::abs(values[i] / 32768.0f);
        _samples.push_back(values[i] / 32768.0f);
        if (index % 48 == 0) _blocks.push_back(Block{timeOf(index), 0, 0});
        if (_blocks.empty()) continue;
        Block& block = _blocks.back();
        block.peak = std::max(block.peak, value);
        if (value > loud && block.loudNs == 0) block.loudNs = timeOf(index);
      }
      _taken = end;
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }

  Pipeline _pipeline;
  mutable std::mutex _mutex;
  std::vector<Block> _blocks;
  std::vector<float> _samples;
  long long _taken = 0;
  std::deque<std::pair<long long, long long>> _starts;
};

// The click: a 1 kHz tone behind a gate, played on the host's output and on the reference sink.
class Clicker {
public:
  Clicker()
      : _pipeline(
            "audiotestsrc is-live=true wave=sine freq=1000 volume=0.3 samplesperbuffer=240 ! "
            "audio/x-raw,rate=48000,channels=2 ! volume name=gate mute=true ! tee name=split "
            "split. ! queue ! pulsesink device=host_out buffer-time=20000 latency-time=5000 "
            "split. ! queue ! pulsesink device=ref_out buffer-time=20000 latency-time=5000") {
    _gate = _pipeline.element("gate");
    _pipeline.play();
  }
  ~Clicker() {
    if (_gate != nullptr) gst_object_unref(_gate);
  }
  void sound(bool on) { g_object_set(_gate, "mute", !on, nullptr); }
  explicit operator bool() const { return _gate != nullptr; }

private:
  Pipeline _pipeline;
  GstElement* _gate = nullptr;
};

class Xvfb {
public:
  Xvfb(int first, int last, int width, int height) {
    for (int number = first; number <= last; ++number) {
      if (!QFile::exists(QString("/tmp/.X11-unix/X%1").arg(number)) &&
          !QFile::exists(QString("/tmp/.X%1-lock").arg(number))) {
        display = ":" + std::to_string(number);
        _socket = QString("/tmp/.X11-unix/X%1").arg(number);
        break;
      }
    }
    if (display.empty()) return;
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

// Draws on the host's screen: the white square with each click, and (with --motion) stripes moving
// 30 times a second beside it, from a thread and a display connection of their own.
class Screen {
public:
  static constexpr int square = 160;

  Screen(const std::string& display, bool motion) : _display(XOpenDisplay(display.c_str())) {
    if (_display == nullptr) return;
    _root = DefaultRootWindow(_display);
    _gc = XCreateGC(_display, _root, 0, nullptr);
    fill(0, 0, 4000, 4000, false);
    XSync(_display, False);
    if (motion) _mover = std::thread([this, display] { move(display); });
  }
  ~Screen() {
    _stop = true;
    if (_mover.joinable()) _mover.join();
    if (_display != nullptr) {
      XFreeGC(_display, _gc);
      XCloseDisplay(_display);
    }
  }
  explicit operator bool() const { return _display != nullptr; }

  // The moment the square reached the X server.
  long long flash(bool on) {
    fill(0, 0, square, square, on);
    XSync(_display, False);
    return monotonicNs();
  }

private:
  void fill(int x, int y, int width, int height, bool white) {
    XSetForeground(_display, _gc, white ? WhitePixel(_display, 0) : BlackPixel(_display, 0));
    XFillRectangle(_display, _root, _gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  }

  void move(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) return;
    const Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    const int width = DisplayWidth(display, 0);
    const int height = DisplayHeight(display, 0);
    std::mt19937 random(7);
    for (int frame = 0; !_stop; ++frame) {
      for (int y = 0; y < height; y += 8) {
        XSetForeground(display, gc, static_cast<unsigned long>(random()) & 0xFFFFFF);
        XFillRectangle(display, root, gc, square + 40 + (frame * 7 + y) % 40, y,
                       static_cast<unsigned>(width - square - 80), 8);
      }
      XSync(display, False);
      std::this_thread::sleep_for(33ms);
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
  }

  Display* _display;
  Window _root = 0;
  GC _gc = nullptr;
  std::atomic<bool> _stop{false};
  std::thread _mover;
};

// The child: the session's own capture and encoder on host_out's monitor for `seconds`; prints
// the bit rate (RTP bytes and what IPv4, UDP and SRTP add) and this process's CPU.
int encodeChild(int seconds) {
  gst::SoundSpec spec;
  spec.device = "host_out.monitor";
  Pipeline pipeline(spec.sourceDescription() + " ! " + spec.encoderDescription() +
                    " ! appsink name=out sync=false emit-signals=false");
  if (!pipeline) return 1;
  std::atomic<long long> bytes{0};
  std::atomic<long long> payload{0};
  std::atomic<long long> packets{0};
  GstElement* sink = pipeline.element("out");
  pipeline.play();
  const auto drain = [&](GstClockTime wait) {
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), wait)) {
      const auto size = static_cast<long long>(gst_buffer_get_size(gst_sample_get_buffer(sample)));
      payload += size - 12;
      bytes += size + 20 + 8 + 10;
      ++packets;
      gst_sample_unref(sample);
      wait = 0;
    }
  };
  const auto until = [&](std::chrono::steady_clock::time_point end) {
    while (std::chrono::steady_clock::now() < end) drain(20 * GST_MSECOND);
  };
  until(std::chrono::steady_clock::now() + 1s);
  bytes = 0;
  payload = 0;
  packets = 0;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  until(start + std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const auto cpu = [](const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  gst_object_unref(sink);
  std::printf("%.2f %.2f %.1f %.1f\n", static_cast<double>(payload) * 8 / wall / 1000,
              static_cast<double>(bytes) * 8 / wall / 1000, static_cast<double>(packets) / wall,
              (cpu(after) - cpu(before)) / wall * 100);
  return 0;
}

void measureEncoding(Clicker& clicker, int seconds) {
  std::printf("\n-- the sender's chain (capture, Opus 48 kbit/s constrained VBR, 10 ms, FEC, DTX), %d s each --\n",
              seconds);
  const auto run = [&](const char* label, const char* goal) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--encode", QString::number(seconds)});
    child.waitForFinished((seconds + 20) * 1000);
    double opus = 0, kbps = 0, packetRate = 0, cpu = 0;
    if (std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf %lf %lf", &opus, &kbps, &packetRate, &cpu) !=
        4) {
      std::printf("%-8s no figures (the child failed)\n", label);
      return;
    }
    std::printf(
        "%-8s Opus %5.1f kbit/s, on the wire %5.1f kbit/s (%5.1f packets/s), CPU %.1f %% of one core   goal: %s, "
        "CPU <= 3 %%\n",
        label, opus, kbps, packetRate, cpu, goal);
  };
  clicker.sound(false);
  run("silence", "<= 2 kbit/s");
  clicker.sound(true);
  run("tone", "<= 64 kbit/s");
  clicker.sound(false);
  Pipeline noise(
      "audiotestsrc is-live=true wave=pink-noise volume=0.2 ! audio/x-raw,rate=48000,channels=2 ! "
      "pulsesink device=host_out");
  noise.play();
  run("noise", "<= 64 kbit/s (harder than music)");
}

struct Options {
  int firstDisplay = 280;
  int lastDisplay = 299;
  int clicks = 40;
  int toneSeconds = 15;
  bool motion = false;
  bool skipEncode = false;
  bool trace = false;
  int encodeSeconds = 6;
};

std::optional<long long> firstIn(const std::vector<long long>& times, long long from, long long to) {
  const auto found = std::lower_bound(times.begin(), times.end(), from);
  if (found == times.end() || *found > to) return std::nullopt;
  return *found;
}

void printFigure(const char* label, const Percentiles& figures, const char* goal) {
  std::printf("%-34s p50 %6.1f ms  p95 %6.1f ms  min %6.1f  max %6.1f  (%zu)%s%s\n", label, figures.p50, figures.p95,
              figures.min, figures.max, figures.count, *goal != 0 ? "   goal: " : "", goal);
}

// Stretches of the tone below a third of its level, in ms, between `from` and `to`.
std::vector<double> gapsIn(const std::vector<Ear::Block>& blocks, long long from, long long to) {
  std::vector<float> peaks;
  for (const auto& block : blocks) {
    if (block.ns >= from && block.ns <= to) peaks.push_back(block.peak);
  }
  if (peaks.empty()) return {};
  std::vector<float> sorted = peaks;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
  const float level = sorted[sorted.size() / 2];
  std::vector<double> gaps;
  int run = 0;
  for (float peak : peaks) {
    if (peak < level / 3) {
      ++run;
    } else if (run > 0) {
      gaps.push_back(run);
      run = 0;
    }
  }
  if (run > 0) gaps.push_back(run);
  return gaps;
}

// How much of each 100 ms of what played is the tone (its power, by Goertzel, over all the power):
// concealment, dropped and repeated samples all lower it, a clean tone gives 1.
std::vector<double> toneShares(const std::vector<float>& samples) {
  std::vector<double> shares;
  const double omega = 2 * M_PI * 1000 / rate;
  for (std::size_t start = 0; start + 4800 <= samples.size(); start += 4800) {
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = start; i < start + 4800; ++i) {
      const double s0 = samples[i] + 2 * std::cos(omega) * s1 - s2;
      s2 = s1;
      s1 = s0;
      energy += static_cast<double>(samples[i]) * samples[i];
    }
    const double tone = (s1 * s1 + s2 * s2 - 2 * std::cos(omega) * s1 * s2) * 2 / 4800;
    shares.push_back(energy > 0 ? tone / energy : 0);
  }
  return shares;
}

void printShares(const char* label, std::vector<double> shares) {
  if (shares.empty()) return;
  std::sort(shares.begin(), shares.end());
  const auto at = [&](double q) {
    return shares[static_cast<std::size_t>(q * static_cast<double>(shares.size() - 1))];
  };
  std::size_t clean = 0;
  for (double share : shares) clean += share >= 0.9 ? 1 : 0;
  std::printf("%-10s tone share per 100 ms: min %.2f, p5 %.2f, p50 %.2f; %.0f %% of the windows >= 0.9\n", label,
              shares.front(), at(0.05), at(0.5),
              100.0 * static_cast<double>(clean) / static_cast<double>(shares.size()));
}

void printGaps(const char* label, const std::vector<double>& gaps, double seconds) {
  double total = 0;
  int over20 = 0;
  int over60 = 0;
  for (double gap : gaps) {
    total += gap;
    over20 += gap >= 20 ? 1 : 0;
    over60 += gap >= 60 ? 1 : 0;
  }
  const double longest = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
  std::printf("%-10s %4zu gaps, %3d >= 20 ms, %3d >= 60 ms, longest %5.0f ms, %5.2f %% of the time quiet\n", label,
              gaps.size(), over20, over60, longest, total / (seconds * 10));
}

int run(const Options& options) {
  testing::SoundServer server;
  if (!server.start() || !testing::SoundServer::addOutput("ref_out")) {
    std::fprintf(stderr, "pulseaudio could not be started\n");
    return 1;
  }
  Xvfb xvfb(options.firstDisplay, options.lastDisplay, 640, 360);
  if (xvfb.display.empty()) {
    std::fprintf(stderr, "no free display in %d-%d\n", options.firstDisplay, options.lastDisplay);
    return 1;
  }
  Screen screen(xvfb.display, options.motion);
  Clicker clicker;
  Ear hostEar("host_out.monitor");
  Ear referenceEar("ref_out.monitor");
  Ear viewerEar("viewer_out.monitor");
  if (!screen || !clicker) return 1;
  if (!runEventsUntil([&] { return viewerEar.blockCount() > 200 && hostEar.blockCount() > 200; }, 10s)) {
    std::fprintf(stderr, "the sinks' monitors play nothing\n");
    return 1;
  }
  std::printf("sound server pid %lld, screen %s%s\n", static_cast<long long>(server.pid()), xvfb.display.c_str(),
              options.motion ? ", moving beside the square" : "");

  if (!options.skipEncode) measureEncoding(clicker, options.encodeSeconds);

  QtClock clock;
  auto loopback = testing::loopbackOptions(320, 240);
  loopback.host.capture = gst::LiveWebrtcOptions::Capture::x11;
  loopback.host.display = xvfb.display;
  loopback.host.sound.device = "host_out.monitor";
  loopback.hostSound = true;
  loopback.statsPeriod = 1s;
  testing::LoopbackPair pair(clock, loopback);
  runTask(pair.negotiate("sound-bench"), 20s);
  if (!pair.waitConnected() ||
      !runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 10s)) {
    std::fprintf(stderr, "no session or no picture\n");
    return 1;
  }
  auto frames =
      FrameSourceRegistry::instance().find(pair.controller.eventsOf<RemoteVideoEvent>().front().video.frameSourceId);
  std::vector<long long> shown;
  bool white = false;
  auto watch = frames->onFrame([&] {
    const long long now = monotonicNs();
    const QImage& frame = frames->latestFrame();
    if (frame.width() < Screen::square || frame.height() < Screen::square) return;
    const bool light = qGray(frame.pixel(Screen::square / 2, Screen::square / 2)) > 128;
    if (light && !white) shown.push_back(now);
    white = light;
  });
  // Let the sound settle (the first packets, the sink's start).
  clicker.sound(true);
  runEventsUntil([] { return false; }, 2s);
  clicker.sound(false);
  runEventsUntil([] { return false; }, 500ms);

  // 1 and 2: clicks with a flash.
  std::vector<long long> flashes;
  std::mt19937 random(11);
  for (int click = 0; click < options.clicks; ++click) {
    runEventsUntil([] { return false; }, std::chrono::milliseconds(400 + random() % 300));
    flashes.push_back(screen.flash(true));
    clicker.sound(true);
    runEventsUntil([] { return false; }, 100ms);
    clicker.sound(false);
    screen.flash(false);
  }
  runEventsUntil([] { return false; }, 1s);
  const auto hostOnsets = hostEar.onsets();
  const auto referenceOnsets = referenceEar.onsets();
  const auto viewerOnsets = viewerEar.onsets();
  std::vector<double> sound, picture, offset, reference, hostSkew;
  for (const long long flash : flashes) {
    const auto host = firstIn(hostOnsets, flash - 5000000, flash + 300000000);
    const auto seen = firstIn(shown, flash, flash + 1000000000);
    if (seen) picture.push_back((*seen - flash) / 1e6);
    if (options.trace && seen && *seen - flash > 100000000)
      std::printf("picture late: flash at %.3f s, seen %.1f ms after it\n", flash / 1e9, (*seen - flash) / 1e6);
    if (!host) continue;
    hostSkew.push_back((*host - flash) / 1e6);
    if (const auto ref = firstIn(referenceOnsets, *host - 100000000, *host + 100000000))
      reference.push_back((*ref - *host) / 1e6);
    const auto heard = firstIn(viewerOnsets, *host, *host + 1000000000);
    if (!heard && options.trace) {
      // What the viewer played around an unmatched click: one mark per 10 ms from 100 ms before
      // it ('.' quiet, '-' faint, '#' sound).
      std::string marks;
      const auto blocks = viewerEar.blocks();
      for (long long at = *host - 100000000; at < *host + 400000000; at += 10000000) {
        float peak = 0;
        for (const auto& block : blocks) {
          if (block.ns >= at && block.ns < at + 10000000) peak = std::max(peak, block.peak);
        }
        marks += peak < quiet ? '.' : peak < loud ? '-' : '#';
      }
      std::printf("unmatched click at %.1f s: %s\n", (*host - flashes.front()) / 1e9, marks.c_str());
    }
    if (!heard) continue;
    sound.push_back((*heard - *host) / 1e6);
    if (seen) offset.push_back(((*heard - *host) - (*seen - flash)) / 1e6);
  }
  std::printf("\n-- %d clicks, each with a flash --\n", options.clicks);
  printFigure("sound: host output -> viewer", percentiles(sound), "p50 <= 80, p95 <= 120 (loopback)");
  printFigure("reference: listeners' own error", percentiles(reference), "");
  printFigure("picture: drawn -> decoded", percentiles(picture), "");
  printFigure("sound minus picture", percentiles(offset), "p95 within +-45");
  std::vector<double> magnitude;
  for (double value : offset) magnitude.push_back(std::abs(value));
  printFigure("|sound minus picture|", percentiles(magnitude), "p95 <= 45");
  printFigure("(host: flash -> click on its output)", percentiles(hostSkew), "");

  // 3: a steady tone.
  const long long toneStart = monotonicNs();
  clicker.sound(true);
  runEventsUntil([] { return false; }, std::chrono::seconds(options.toneSeconds));
  const long long toneEnd = monotonicNs();
  clicker.sound(false);
  runEventsUntil([] { return false; }, 1s);
  const double measured = options.toneSeconds - 1.5;
  std::printf("\n-- a steady tone for %d s (%.1f s counted) --\n", options.toneSeconds, measured);
  printGaps("host", gapsIn(hostEar.blocks(), toneStart + 1000000000, toneEnd - 500000000), measured);
  printGaps("viewer", gapsIn(viewerEar.blocks(), toneStart + 1500000000, toneEnd), measured);
  printShares("host", toneShares(hostEar.samples(toneStart + 1000000000, toneEnd - 500000000)));
  printShares("viewer", toneShares(viewerEar.samples(toneStart + 1500000000, toneEnd)));
  std::printf("goal: with 2 %% random loss no gap longer than 60 ms\n");

  const auto stats = pair.controller.eventsOf<StatsEvent>();
  if (stats.size() >= 2) {
    const auto kbps = stats.back().stats.kbpsSince(stats[stats.size() / 2].stats);
    std::printf("\npicture on the viewer: %.1f fps, %.0f kbit/s (the second half of the session)\n",
                stats.back().stats.fps.value_or(0), kbps.value_or(0));
  }
  pair.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  gst::ensureInitialised();
  const QStringList arguments = app.arguments();
  if (arguments.size() >= 3 && arguments[1] == "--encode") return encodeChild(arguments[2].toInt());
  Options options;
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    const auto next = [&]() -> QString { return i + 1 < arguments.size() ? arguments[++i] : QString(); };
    if (argument == "--displays") {
      const QStringList range = next().split('-');
      options.firstDisplay = range.value(0).toInt();
      options.lastDisplay = range.value(1, range.value(0)).toInt();
    } else if (argument == "--clicks") {
      options.clicks = next().toInt();
    } else if (argument == "--tone-seconds") {
      options.toneSeconds = std::max(3, next().toInt());
    } else if (argument == "--motion") {
      options.motion = true;
    } else if (argument == "--skip-encode") {
      options.skipEncode = true;
    } else if (argument == "--trace") {
      options.trace = true;
    } else {
      std::fprintf(stderr,
                   "usage: sound_bench [--displays 280-299] [--clicks N] [--tone-seconds N] [--motion] "
                   "[--skip-encode] [--trace]\n");
      return 2;
    }
  }
  return run(options);
}
