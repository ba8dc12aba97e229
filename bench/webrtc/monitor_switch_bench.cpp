// How long a monitor switch takes: from the viewer's pick to the first decoded picture of the
// picked monitor on the viewer, over loopback, with the host sharing a real X screen split into
// RandR monitors (run it under an Xvfb of its own: run_monitor_switch_bench.sh). The monitors
// differ in size, so the picture's size says which one arrived. Picks are spaced further apart
// than the host's pick pacing, so each one is taken at once. The reference, in the same run: a
// new connection's time from the offer to its first picture (what a switch by reconnecting costs).
//
// Usage: monitor_switch_bench [--switches N] [--reconnects N] [--codec h264|vp8] [--settle-ms N]
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/protocol/monitors_message.h"
#include "app/session/webrtc/gst/testing/loopback_pair.h"
#include "app/session/webrtc/gst/testing/split_screen.h"

using namespace quelma;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

struct Target {
  const char* name;
  MonitorChoice choice;
  int width;
  int height;
};

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%-28s no samples\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  const auto at = [&](double share) {
    const std::size_t index = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
  };
  std::printf("%-28s n=%zu  p50 %.1f ms  p95 %.1f ms  max %.1f ms\n", what, values.size(), at(0.5), at(0.95),
              values.back());
}

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  int switches = 30;
  int reconnects = 3;
  int settleMs = 400;
  std::string codec = "h264";
  const QStringList arguments = application.arguments();
  for (int i = 1; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--switches")
      switches = arguments[++i].toInt();
    else if (arguments[i] == "--reconnects")
      reconnects = arguments[++i].toInt();
    else if (arguments[i] == "--settle-ms")
      settleMs = arguments[++i].toInt();
    else if (arguments[i] == "--codec")
      codec = arguments[++i].toStdString();
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "monitor_switch_bench: no DISPLAY (run it through run_monitor_switch_bench.sh)\n");
    return 2;
  }
  // A laptop beside an external screen: 1920x1080 and 1280x1024 on a 3200x1080 screen.
  testing::SplitScreen split(
      {{"bench-external", 0, 0, 1920, 1080, true}, {"bench-laptop", 1920, 0, 1280, 1024, false}});
  if (!split.valid()) {
    std::fprintf(stderr, "monitor_switch_bench: the X display cannot be opened\n");
    return 2;
  }

  QtClock clock;
  auto options = testing::loopbackOptions();
  options.host.capture = gst::LiveWebrtcOptions::Capture::x11;
  options.host.codec = codec == "vp8" ? gst::VideoCodec::vp8 : gst::VideoCodec::h264;
  testing::LoopbackPair pair(clock, options);
  // When the controller first saw the awaited picture size since the last reset.
  std::optional<std::pair<int, int>> awaited;
  std::optional<Steady::time_point> arrived;
  pair.controller.onEvent = [&](const BridgeEvent& event) {
    const auto* video = std::get_if<RemoteVideoEvent>(&event);
    if (!video || !awaited || arrived) return;
    if (video->video.width == awaited->first && video->video.height == awaited->second) arrived = Steady::now();
  };
  const auto waitFor = [&](Steady::time_point from, std::chrono::milliseconds limit) {
    return testing::runEventsUntil([&] { return arrived.has_value(); }, limit) ? std::optional(ms(*arrived - from))
                                                                               : std::nullopt;
  };

  // The reference: new connections to the primary monitor, offer to first picture.
  std::vector<double> connects;
  for (int i = 0; i < std::max(reconnects, 1); ++i) {
    if (i > 0) pair.close();
    awaited = std::pair{1920, 1080};
    arrived.reset();
    const auto start = Steady::now();
    testing::runTask(pair.negotiate("bench-" + std::to_string(i)), 20s);
    if (const auto took = waitFor(start, 20s)) {
      connects.push_back(*took);
    } else {
      std::fprintf(stderr, "monitor_switch_bench: connection %d showed no picture\n", i);
      return 1;
    }
  }
  if (!testing::runEventsUntil(
          [&] { return pair.controller.inputOpen() && !pair.controller.eventsOf<MonitorsEvent>().empty(); }, 10s)) {
    std::fprintf(stderr, "monitor_switch_bench: the host told no monitors\n");
    return 1;
  }
  const MonitorsMessage list = pair.controller.eventsOf<MonitorsEvent>().back().monitors;
  std::optional<std::size_t> external;
  std::optional<std::size_t> laptop;
  for (std::size_t i = 0; i < list.monitors.size(); ++i) {
    if (list.monitors[i].name == "bench-external") external = i;
    if (list.monitors[i].name == "bench-laptop") laptop = i;
  }
  if (!external || !laptop) {
    std::fprintf(stderr, "monitor_switch_bench: the split monitors are not in the host's list\n");
    return 1;
  }
  const std::vector<Target> cycle{{"laptop 1280x1024", *laptop, 1280, 1024},
                                  {"all 3200x1080", AllMonitors{}, 3200, 1080},
                                  {"external 1920x1080", *external, 1920, 1080}};

  std::vector<double> all;
  std::vector<std::vector<double>> perTarget(cycle.size());
  int missed = 0;
  for (int i = 0; i < switches; ++i) {
    const std::size_t which = static_cast<std::size_t>(i) % cycle.size();
    const Target& target = cycle[which];
    testing::runEventsUntil([] { return false; }, std::chrono::milliseconds(settleMs));
    awaited = std::pair{target.width, target.height};
    arrived.reset();
    const auto start = Steady::now();
    pair.controller.bridge->sendInput(encodeMonitorPick(MonitorPick{target.choice}));
    if (const auto took = waitFor(start, 5s)) {
      all.push_back(*took);
      perTarget[which].push_back(*took);
    } else {
      ++missed;
    }
  }
  std::printf("monitor switch, pick to first picture of the picked monitor (codec %s, loopback, Xvfb 3200x1080)\n",
              codec.c_str());
  report("switch (all)", all);
  for (std::size_t i = 0; i < cycle.size(); ++i) report((std::string("  to ") + cycle[i].name).c_str(), perTarget[i]);
  report("reference: new connection", connects);
  if (missed > 0) std::printf("missed switches (no picture in 5 s): %d\n", missed);
  const auto switchMedian = median(all);
  const auto connectMedian = median(connects);
  if (switchMedian && connectMedian && *connectMedian > 0) {
    std::printf("switch / new connection (medians): %.2f\n", *switchMedian / *connectMedian);
  }
  pair.close();
  return missed > 0 ? 1 : 0;
}
