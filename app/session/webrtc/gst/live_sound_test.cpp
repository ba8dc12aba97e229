// The host's sound over a live loopback pair, with a sound server of the test's own: a tone played
// on the host's output is heard on the viewer's, the sound button silences it, and a viewer that
// refuses the sound still gets the picture.
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "app/session/webrtc/frame_source.h"
#include "app/session/webrtc/gst/audio_send_chain.h"
#include "app/session/webrtc/gst/gst_support.h"
#include "app/session/webrtc/gst/testing/loopback_pair.h"
#include "app/session/webrtc/gst/testing/sound_server.h"
#include "app/session/webrtc/remote_sound.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPair;
using testing::runEventsUntil;
using testing::runTask;
using testing::SoundServer;

constexpr double toneHz = 1000;

// A GStreamer pipeline of the test's own (tone player, listener), torn down with it.
class Pipeline {
public:
  explicit Pipeline(const std::string& description) {
    gst::ensureInitialised();
    GError* error = nullptr;
    _pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) g_error_free(error);
    if (_pipeline != nullptr) gst_element_set_state(_pipeline, GST_STATE_PLAYING);
  }
  ~Pipeline() {
    if (_pipeline == nullptr) return;
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    gst_object_unref(_pipeline);
  }
  GstElement* element(const char* name) const { return gst_bin_get_by_name(GST_BIN(_pipeline), name); }
  explicit operator bool() const { return _pipeline != nullptr; }

private:
  GstElement* _pipeline = nullptr;
};

// How much of what the viewer's output played in the last 200 ms is the tone: the tone's power
// (Goertzel) over all the power, and the level.
struct Heard {
  double toneShare = 0;
  double rms = 0;
};

class Listener {
public:
  Listener()
      : _pipeline(
            "pulsesrc device=viewer_out.monitor buffer-time=100000 latency-time=10000 ! audioconvert ! "
            "audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink name=heard sync=false "
            "max-buffers=200 drop=true") {}

  Heard listen(std::chrono::milliseconds span = 200ms) {
    GstElement* sink = _pipeline.element("heard");
    std::vector<double> samples;
    const std::size_t wanted = static_cast<std::size_t>(48 * span.count());
    // Drop what was queued before, then take a fresh window.
    while (GstSample* old = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0)) gst_sample_unref(old);
    while (samples.size() < wanted) {
      GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND);
      if (sample == nullptr) break;
      GstMapInfo map;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* values = reinterpret_cast<const std::int16_t*>(map.data);
        for (std::size_t i = 0; i < map.size / 2; ++i) samples.push_back(values[i] / 32768.0);
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
    }
    gst_object_unref(sink);
    Heard heard;
    if (samples.empty()) return heard;
    const double omega = 2 * M_PI * toneHz / 48000;
    double s1 = 0, s2 = 0, energy = 0;
    for (double x : samples) {
      const double s0 = x + 2 * std::cos(omega) * s1 - s2;
      s2 = s1;
      s1 = s0;
      energy += x * x;
    }
    const double tonePower = (s1 * s1 + s2 * s2 - 2 * std::cos(omega) * s1 * s2) * 2 / samples.size();
    heard.rms = std::sqrt(energy / samples.size());
    heard.toneShare = energy > 0 ? tonePower / energy : 0;
    return heard;
  }

private:
  Pipeline _pipeline;
};

// The answer of a viewer that does not take the sound: its section refused (port 0, inactive) and
// out of the bundle.
SessionDescription refuseSound(SessionDescription answer) {
  std::istringstream in(answer.sdp);
  std::vector<std::string> lines;
  std::string line;
  std::string soundMid;
  bool inSound = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) {
      inSound = line.rfind("m=audio ", 0) == 0;
      if (inSound) {
        const auto port = line.find(' ');
        line = "m=audio 0" + line.substr(line.find(' ', port + 1));
      }
    } else if (inSound && line.rfind("a=mid:", 0) == 0) {
      soundMid = line.substr(6);
    } else if (inSound && (line == "a=recvonly" || line == "a=sendrecv" || line == "a=sendonly")) {
      line = "a=inactive";
    }
    lines.push_back(line);
  }
  std::string sdp;
  for (auto& kept : lines) {
    if (kept.rfind("a=group:BUNDLE", 0) == 0 && !soundMid.empty()) {
      const auto at = kept.find(" " + soundMid);
      if (at != std::string::npos) kept.erase(at, soundMid.size() + 1);
    }
    sdp += kept + "\r\n";
  }
  answer.sdp = sdp;
  return answer;
}

class LiveSoundTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!server.start()) GTEST_SKIP() << "pulseaudio could not be started (scripts/setup installs it)";
    ASSERT_TRUE(gst::soundServerAnswers("pulsesrc", "host_out.monitor"));
    RemoteSound::setMuted(false);
  }
  void TearDown() override { RemoteSound::setMuted(false); }

  testing::LoopbackOptions soundOptions() {
    auto options = testing::loopbackOptions(320, 240);
    options.hostSound = true;
    options.statsPeriod = 1s;
    options.host.sound.device = "host_out.monitor";
    return options;
  }

  SoundServer server;
  QtClock clock;
};

// Whether anything records `monitor` (it has a source output).
bool monitorRead(const std::string& monitor) {
  return QProcess::execute(
             "sh", {"-c", QString::fromStdString("monitor=$(pactl list short sources | awk '$2 == \"" + monitor +
                                                 "\" {print $1}'); pactl list short source-outputs | awk -v "
                                                 "m=\"$monitor\" '$2 == m {found=1} END {exit !found}'")}) == 0;
}
bool hostOutputRead() { return monitorRead("host_out.monitor"); }

// The tone plays properly: three windows of 100 ms in a row that are nearly all tone (a window
// that straddles its start or the sound button's change is not counted against it).
bool hearsTone(Listener& listener, std::chrono::milliseconds limit) {
  Heard last;
  int clean = 0;
  const bool heard = runEventsUntil(
      [&] {
        if (clean >= 3) return true;  // asked once more after the wait
        last = listener.listen(100ms);
        clean = last.toneShare > 0.9 && last.rms > 0.05 ? clean + 1 : 0;
        return clean >= 3;
      },
      limit);
  if (!heard) std::cerr << "last heard: tone share " << last.toneShare << ", level " << last.rms << "\n";
  return heard;
}

TEST_F(LiveSoundTest, AToneOnTheHostIsHeardOnTheViewerAndTheSoundButtonSilencesIt) {
  Listener listener;
  ASSERT_LT(listener.listen().rms, 0.001) << "the viewer's output is not silent before the session";
  LoopbackPair pair(clock, soundOptions());
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  Pipeline tone(
      "audiotestsrc is-live=true wave=sine freq=1000 volume=0.3 ! audio/x-raw,rate=48000,channels=2 ! "
      "pulsesink device=host_out buffer-time=100000 latency-time=10000");
  ASSERT_TRUE(tone);
  EXPECT_TRUE(hearsTone(listener, 8s)) << "the tone never reached the viewer's output";
  // The picture still moves beside it.
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 5s));

  RemoteSound::setMuted(true);
  EXPECT_TRUE(runEventsUntil([&] { return listener.listen(100ms).rms < 0.001; }, 3s)) << "muted, still heard";
  RemoteSound::setMuted(false);
  EXPECT_TRUE(hearsTone(listener, 3s)) << "unmuted, not heard again";

  // The statistics line still describes the picture, not the sound beside it.
  ASSERT_TRUE(runEventsUntil(
      [&] {
        return pair.host.eventsOf<StatsEvent>().size() >= 2 && pair.controller.eventsOf<StatsEvent>().size() >= 2;
      },
      5s));
  for (const auto* side : {&pair.host, &pair.controller}) {
    const PeerStats stats = side->eventsOf<StatsEvent>().back().stats;
    EXPECT_EQ(stats.width, 320);
    ASSERT_TRUE(stats.fps);
    EXPECT_GT(*stats.fps, 5.0);
  }

  // Nothing is captured once the session has ended: the host's output has no reader left.
  EXPECT_TRUE(hostOutputRead());
  pair.close();
  EXPECT_TRUE(runEventsUntil([] { return !hostOutputRead(); }, 3s));
}

TEST_F(LiveSoundTest, AViewerThatRefusesTheSoundStillGetsThePicture) {
  auto options = soundOptions();
  bool offered = false;
  options.rewriteAnswer = [&](SessionDescription answer) {
    offered = answer.sdp.find("m=audio ") != std::string::npos;
    return refuseSound(std::move(answer));
  };
  LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  EXPECT_TRUE(offered) << "the host offered no sound";
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 15s));
  const RemoteVideo video = pair.controller.eventsOf<RemoteVideoEvent>().front().video;
  auto frames = FrameSourceRegistry::instance().find(video.frameSourceId);
  ASSERT_TRUE(frames);
  const auto seen = frames->framesArrived();
  EXPECT_TRUE(runEventsUntil([&] { return frames->framesArrived() >= seen + 10; }, 5s));
}

TEST_F(LiveSoundTest, TheSoundFollowsANewDefaultOutputWithoutEndingTheSession) {
  ASSERT_TRUE(SoundServer::addOutput("other_out"));
  ASSERT_TRUE(SoundServer::pactl({"set-default-sink", "host_out"}));
  // The viewer (in this same process) plays where it is told, so that it stays where it is when
  // the default changes under the host.
  qputenv("PULSE_SINK", "viewer_out");
  struct Unset {
    ~Unset() { qunsetenv("PULSE_SINK"); }
  } unset;
  auto options = soundOptions();
  options.host.sound.device = gst::SoundSpec::defaultMonitor;
  Listener listener;
  LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  {
    Pipeline tone(
        "audiotestsrc is-live=true wave=sine freq=1000 volume=0.3 ! audio/x-raw,rate=48000,channels=2 ! "
        "pulsesink device=host_out buffer-time=100000 latency-time=10000");
    ASSERT_TRUE(tone);
    EXPECT_TRUE(hearsTone(listener, 8s)) << "the first default output was not heard";
  }
  EXPECT_TRUE(monitorRead("host_out.monitor"));

  // The person picks another output (headphones, say): what plays there is what the viewer hears.
  ASSERT_TRUE(SoundServer::pactl({"set-default-sink", "other_out"}));
  EXPECT_TRUE(runEventsUntil([] { return monitorRead("other_out.monitor") && !monitorRead("host_out.monitor"); }, 5s))
      << "the capture stayed on the old output";
  Pipeline tone(
      "audiotestsrc is-live=true wave=sine freq=1000 volume=0.3 ! audio/x-raw,rate=48000,channels=2 ! "
      "pulsesink device=other_out buffer-time=100000 latency-time=10000");
  ASSERT_TRUE(tone);
  EXPECT_TRUE(hearsTone(listener, 8s)) << "the new default output was not heard";
  EXPECT_EQ(pair.host.lastState(), PeerConnectionState::connected);
  EXPECT_EQ(pair.controller.lastState(), PeerConnectionState::connected);
}

}  // namespace
}  // namespace quelma
