// The host's path on a real Wayland desktop (headless mutter with PipeWire, started around this
// test by wayland-session): a window of known colours on the desktop reaches the controller's
// remote view through the compositor's screen cast, PipeWire and the whole WebRTC pipeline, and the
// controller's input comes back through the same remote-desktop session: a click at a normalised
// position lands on the pixel the controller saw there, typed keys arrive as their characters.
#include <gtest/gtest.h>
#include <cmath>

#include <QProcess>
#include <QStringList>

#include "app/base/tasks.h"
#include "app/protocol/input_message.h"
#include "app/session/webrtc/gst/testing/loopback_pair.h"
#include "plugin/core/input_injector.h"
#include "plugin/wayland/remote_desktop_clipboard.h"
#include "plugin/wayland/remote_desktop_input_system.h"
#include "tests/wayland/testing/colour_window_process.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::runEventsUntil;
using testing::runTask;

// The test's own client on the desktop.
struct ColourWindow : testing::ColourWindow {
  ColourWindow() : testing::ColourWindow(QUELMA_COLOUR_WINDOW) {}
};

QRgb pixelAt(const QImage& frame, double x, double y) {
  return frame.pixel(static_cast<int>(x * (frame.width() - 1)), static_cast<int>(y * (frame.height() - 1)));
}

bool near(QRgb seen, QRgb wanted) {
  return std::abs(qRed(seen) - qRed(wanted)) < 48 && std::abs(qGreen(seen) - qGreen(wanted)) < 48 &&
         std::abs(qBlue(seen) - qBlue(wanted)) < 48;
}

std::string describe(QRgb colour) {
  return std::to_string(qRed(colour)) + "," + std::to_string(qGreen(colour)) + "," + std::to_string(qBlue(colour));
}

TEST(WaylandHost, TheControllerSeesTheWindowAndDrivesItThroughTheRemoteDesktopSession) {
  if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) GTEST_SKIP() << "no Wayland desktop";
  ColourWindow window;
  ASSERT_TRUE(runEventsUntil([&] { return window.find("ready").has_value(); }, 20s)) << "the client never showed";
  const auto ready = *window.find("ready");
  const int windowWidth = ready[1].toInt();
  const int windowHeight = ready[2].toInt();

  // The injector the plug-in runs, on the session the capture names.
  std::vector<std::string> injectorLog;
  std::mutex logLock;
  auto system = std::make_unique<plugin::RemoteDesktopInputSystem>([&](const std::string& line) {
    std::lock_guard guard(logLock);
    injectorLog.push_back(line);
  });
  plugin::RemoteDesktopInputSystem* remote = system.get();
  plugin::InputInjector injector([](const std::string&) {}, std::move(system));
  QtClock clock;
  auto options = testing::loopbackOptions();
  options.host.capture = gst::LiveWebrtcOptions::Capture::wayland;
  // The portal would ask; nobody is here to answer.
  options.host.waylandService = gst::LiveWebrtcOptions::WaylandService::compositor;
  testing::LoopbackPair pair(clock, options);

  pair.host.sink->onInputTarget = [remote](const std::optional<InputTarget>& target) {
    const InputTarget to = target.value_or(InputTarget{});
    remote->setRemoteDesktopTarget({to.service, to.session, to.stream, to.width, to.height});
  };
  pair.host.sink->onInject = [&](const std::string& text) { injector.inject(text); };
  injector.setPeerConnected(true);
  injector.setMode(plugin::InputMode::control);

  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(pair.host.eventsOf<CaptureErrorEvent>().empty()) << pair.host.eventsOf<CaptureErrorEvent>()[0].message;
  ASSERT_TRUE(pair.host.sink->inputTarget.has_value());
  EXPECT_EQ(pair.host.sink->inputTarget->service, "mutter");
  EXPECT_EQ(pair.host.sink->inputTarget->width, windowWidth);
  EXPECT_EQ(pair.host.sink->inputTarget->height, windowHeight);

  // The picture: the primary monitor at its own size, in the window's colours.
  ASSERT_TRUE(runEventsUntil([&] { return !pair.controller.eventsOf<RemoteVideoEvent>().empty(); }, 15s));
  const RemoteVideo video = pair.controller.eventsOf<RemoteVideoEvent>().front().video;
  EXPECT_EQ(video.width, windowWidth);
  EXPECT_EQ(video.height, windowHeight);
  auto frames = FrameSourceRegistry::instance().find(video.frameSourceId);
  ASSERT_TRUE(frames);
  const struct {
    double x, y;
    QRgb colour;
  } quadrants[] = {{0.25, 0.25, qRgb(255, 0, 0)},
                   {0.75, 0.25, qRgb(0, 255, 0)},
                   {0.25, 0.75, qRgb(0, 0, 255)},
                   {0.75, 0.75, qRgb(255, 255, 255)}};
  const auto showsTheWindow = [&] {
    const QImage& frame = frames->latestFrame();
    if (frame.isNull()) return false;
    for (const auto& quadrant : quadrants) {
      if (!near(pixelAt(frame, quadrant.x, quadrant.y), quadrant.colour)) return false;
    }
    return true;
  };
  EXPECT_TRUE(runEventsUntil(showsTheWindow, 10s))
      << "top left " << describe(pixelAt(frames->latestFrame(), 0.25, 0.25));

  // A click where the controller saw green lands on the window's green quadrant, at that pixel.
  const double clickX = 0.8;
  const double clickY = 0.3;
  ASSERT_TRUE(near(pixelAt(frames->latestFrame(), clickX, clickY), qRgb(0, 255, 0)));
  pair.controller.bridge->sendInput(InputMessage(MouseMoveInput{clickX, clickY}));
  pair.controller.bridge->sendInput(InputMessage(MouseDownInput{0, clickX, clickY}));
  pair.controller.bridge->sendInput(InputMessage(MouseUpInput{0, clickX, clickY}));
  ASSERT_TRUE(runEventsUntil([&] { return window.find("press").has_value(); }, 10s)) << "no click reached the window";
  const auto press = *window.find("press");
  EXPECT_NEAR(press[1].toInt(), clickX * (windowWidth - 1), 2.0);
  EXPECT_NEAR(press[2].toInt(), clickY * (windowHeight - 1), 2.0);
  EXPECT_EQ(press[3], "1");  // Qt::LeftButton

  // Keys by their physical position, turned into characters by the desktop's layout (US here):
  // Shift+Q, then W and 1.
  const std::uint32_t leftShift = 0x700E1, q = 0x70014, w = 0x7001A, one = 0x7001E;
  for (const std::uint32_t down : {leftShift, q})
    pair.controller.bridge->sendInput(InputMessage(KeyDownInput{down, false}));
  for (const std::uint32_t up : {q, leftShift}) pair.controller.bridge->sendInput(InputMessage(KeyUpInput{up}));
  for (const std::uint32_t key : {w, one}) {
    pair.controller.bridge->sendInput(InputMessage(KeyDownInput{key, false}));
    pair.controller.bridge->sendInput(InputMessage(KeyUpInput{key}));
  }
  EXPECT_TRUE(runEventsUntil([&] { return window.typed().size() >= 3; }, 10s));
  EXPECT_EQ(window.typed().toStdString(), "Qw1");

  // The session's end takes the target away again.
  pair.close();
  EXPECT_FALSE(pair.host.sink->inputTarget.has_value());
  std::lock_guard guard(logLock);
  EXPECT_TRUE(injectorLog.empty()) << injectorLog.front();
}

}  // namespace
}  // namespace quelma

namespace quelma {
namespace {

// The portal's way: the desktop asks (xdg-desktop-portal-gnome's dialog on this desktop), the person
// here answers with the pointer (through the compositor's own session, which asks nobody): allows
// remote interaction and shares. The portal's stream then carries pictures through the PipeWire
// connection it hands over, and input posted on the portal's session reaches a window.
TEST(WaylandHost, ThePortalAsksOnceAllowedGivesItsStreamAndTakesInput) {
  if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) GTEST_SKIP() << "no Wayland desktop";
  if (!gst::portalOffersRemoteDesktop()) GTEST_SKIP() << "no desktop portal here";
  ColourWindow window;
  ASSERT_TRUE(runEventsUntil([&] { return window.find("ready").has_value(); }, 20s)) << "the client never showed";

  // The person at this computer, with a pointer of their own.
  auto person = runTask(gst::startMutterScreenCast());
  plugin::RemoteDesktopInputSystem hand(nullptr);
  hand.setRemoteDesktopTarget({person->target.service, person->target.session, person->target.stream,
                               person->target.width, person->target.height});
  const auto click = [&](plugin::RemoteDesktopInputSystem& system, double x, double y) {
    const auto at = [](double value) { return static_cast<std::int32_t>(std::lround(value * 65535)); };
    const plugin::InjectedEvent events[] = {
        {plugin::InjectedEvent::Kind::pointer, at(x), at(y), 0, 0, 0, plugin::kPointerMove | plugin::kPointerAbsolute},
        {plugin::InjectedEvent::Kind::pointer, 0, 0, 0, 0, 0, plugin::kPointerLeftDown},
        {plugin::InjectedEvent::Kind::pointer, 0, 0, 0, 0, 0, plugin::kPointerLeftUp}};
    system.send(events);
  };

  std::vector<std::string> saved;
  gst::PortalTokenStore tokens{[] { return std::string(); }, [&](const std::string& token) { saved.push_back(token); }};
  std::shared_ptr<gst::WaylandScreenCast> cast;
  std::string failure;
  auto start = [&]() -> QCoro::Task<void> { cast = co_await gst::startPortalScreenCast(tokens); };
  spawn(start(), [&](std::exception_ptr error) { failure = quelma::describe(error); });
  // The dialog, centred on the 1920x1080 monitor: "Allow remote interaction", then "Share".
  runEventsUntil([&] { return !failure.empty(); }, 3s);
  ASSERT_TRUE(failure.empty()) << failure;
  click(hand, 1148.0 / 1919, 612.0 / 1079);
  runEventsUntil([&] { return !failure.empty(); }, 500ms);
  click(hand, 1172.0 / 1919, 412.0 / 1079);
  ASSERT_TRUE(runEventsUntil([&] { return !failure.empty() || cast; }, 15s)) << "the portal's question stayed open";
  ASSERT_TRUE(cast) << failure;
  EXPECT_EQ(cast->target.service, "portal");
  EXPECT_EQ(cast->width, 1920);
  EXPECT_EQ(cast->height, 1080);
  EXPECT_GE(cast->pipeWireFd, 0);

  // Pictures through the portal's own PipeWire connection.
  gst::CaptureSpec spec;
  spec.kind = gst::CaptureSpec::Kind::wayland;
  spec.pipeWireNode = cast->node;
  spec.pipeWireFd = cast->pipeWireFd;
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch((spec.sourceDescription() + " ! fakesink num-buffers=1").c_str(), &error);
  ASSERT_NE(pipeline, nullptr);
  if (error != nullptr) g_error_free(error);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* ended = gst_bus_timed_pop_filtered(
      bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE));
  EXPECT_TRUE(ended != nullptr && GST_MESSAGE_TYPE(ended) != GST_MESSAGE_ERROR) << "no picture through the portal";
  if (ended != nullptr) gst_message_unref(ended);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);

  // Input on the portal's session reaches the window (the dialog has gone).
  plugin::RemoteDesktopInputSystem remote(nullptr);
  remote.setRemoteDesktopTarget(
      {cast->target.service, cast->target.session, cast->target.stream, cast->target.width, cast->target.height});
  // The person's second click may have reached the window once the dialog went (the dialog can take
  // either click as its answer), and the client's lines are only read while events run: so the click
  // is looked for by where it landed, not taken as the next press.
  const std::size_t before = window.lines.size();
  click(remote, 0.25, 0.75);
  EXPECT_TRUE(runEventsUntil([&] { return window.pressedNear(0.25 * 1919, 0.75 * 1079, 2.0, before); }, 10s))
      << "no click through the portal where it was sent; presses seen: " << window.presses(before);
}

}  // namespace
}  // namespace quelma

namespace quelma {
namespace {

// What a window on the desktop copies reaches the remote-desktop session's clipboard, though no
// window of this process has the keyboard focus; each copy moves the counter once its text is in.
TEST(WaylandHost, TheSessionsClipboardSeesEachCopyWithoutTheFocus) {
  if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) GTEST_SKIP() << "no Wayland desktop";
  ColourWindow window;
  ASSERT_TRUE(runEventsUntil([&] { return window.find("ready").has_value(); }, 20s)) << "the client never showed";
  auto cast = runTask(gst::startMutterScreenCast());
  const plugin::RemoteDesktopTarget target{cast->target.service, cast->target.session, cast->target.stream,
                                           cast->target.width, cast->target.height};
  plugin::RemoteDesktopInputSystem keyboard(nullptr);
  keyboard.setRemoteDesktopTarget(target);
  // Types `keys` (evdev codes through their scan codes) and Return, which copies them.
  const auto typeAndCopy = [&](std::initializer_list<std::uint8_t> scans) {
    std::vector<plugin::InjectedEvent> events;
    for (const std::uint8_t scan : scans) {
      events.push_back({plugin::InjectedEvent::Kind::key, 0, 0, 0, 0, scan, 0});
      events.push_back({plugin::InjectedEvent::Kind::key, 0, 0, 0, 0, scan, plugin::kKeyUp});
    }
    keyboard.send(events);
  };
  constexpr std::uint8_t a = 0x1E, b = 0x30, enter = 0x1C;
  // A copy made before the clipboard is on is no change of it.
  typeAndCopy({b, enter});
  ASSERT_TRUE(runEventsUntil([&] { return window.find("copied").has_value(); }, 10s));
  std::vector<std::string> log;
  plugin::RemoteDesktopClipboard clipboard([&](const std::string& line) { log.push_back(line); });
  clipboard.setTarget(target);
  ASSERT_TRUE(clipboard.active());
  runEventsUntil([] { return false; }, 1s);
  EXPECT_EQ(clipboard.changes(), 0);
  EXPECT_EQ(clipboard.read(), std::nullopt);

  const std::int64_t before = clipboard.changes();
  typeAndCopy({a, b, enter});
  EXPECT_TRUE(runEventsUntil([&] { return clipboard.changes() > before && clipboard.read() == "ab"; }, 10s))
      << "changes " << clipboard.changes() - before << ", text " << clipboard.read().value_or("(none)");
  // The same text again is a change of its own.
  const std::int64_t once = clipboard.changes();
  typeAndCopy({a, b, enter});
  EXPECT_TRUE(runEventsUntil([&] { return clipboard.changes() > once; }, 10s));
  EXPECT_EQ(clipboard.read(), "ab");

  // Off with the session: no more reading.
  clipboard.setTarget({});
  EXPECT_FALSE(clipboard.active());
  EXPECT_TRUE(log.empty()) << log.front();
}

}  // namespace
}  // namespace quelma

namespace quelma {
namespace {

// Runs gdbus on this desktop's session bus; its output, or nothing when it failed.
std::optional<QString> gdbus(const QStringList& arguments) {
  QProcess process;
  process.start("gdbus", QStringList{"call", "--session"} + arguments);
  if (!process.waitForFinished(10000) || process.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The desktop's monitors made primary the other way round: the second (right of the first) one.
bool makeSecondMonitorPrimary(int firstWidth, int firstHeight, int secondWidth, int secondHeight) {
  const QStringList displayConfig{"--dest", "org.gnome.Mutter.DisplayConfig", "--object-path",
                                  "/org/gnome/Mutter/DisplayConfig", "--method"};
  const auto state = gdbus(displayConfig + QStringList{"org.gnome.Mutter.DisplayConfig.GetCurrentState"});
  if (!state) return false;
  // "(uint32 SERIAL, ..."
  const QString serial = state->section(' ', 1, 1).remove(',');
  const auto mode = [](int width, int height) { return QString("%1x%2@60.000").arg(width).arg(height); };
  const QString monitors = QString(
                               "[(0, 0, 1.0, 0, false, [('Meta-0', '%1', @a{sv} {})]), "
                               "(%2, 0, 1.0, 0, true, [('Meta-1', '%3', @a{sv} {})])]")
                               .arg(mode(firstWidth, firstHeight))
                               .arg(firstWidth)
                               .arg(mode(secondWidth, secondHeight));
  return gdbus(displayConfig +
               QStringList{"org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig", serial, "1", monitors, "@a{sv} {}"})
      .has_value();
}

// Run on a desktop with a second monitor (wayland-session --second 1280x720): when the person makes
// it the primary one mid-session, the controller's picture becomes that monitor's, and input goes
// to the stream of it.
TEST(WaylandHostMonitors, APrimaryMonitorChangeIsFollowedMidSession) {
  if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) GTEST_SKIP() << "no Wayland desktop";
  QtClock clock;
  auto options = testing::loopbackOptions();
  options.host.capture = gst::LiveWebrtcOptions::Capture::wayland;
  options.host.waylandService = gst::LiveWebrtcOptions::WaylandService::compositor;
  testing::LoopbackPair pair(clock, options);
  std::vector<InputTarget> targets;
  pair.host.sink->onInputTarget = [&](const std::optional<InputTarget>& target) {
    if (target) targets.push_back(*target);
  };
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  const auto videoSized = [&](int width, int height) {
    const auto videos = pair.controller.eventsOf<RemoteVideoEvent>();
    return !videos.empty() && videos.back().video.width == width && videos.back().video.height == height;
  };
  ASSERT_TRUE(runEventsUntil([&] { return videoSized(1920, 1080); }, 15s)) << "no picture of the first monitor";
  ASSERT_EQ(targets.size(), 1u);

  ASSERT_TRUE(makeSecondMonitorPrimary(1920, 1080, 1280, 720)) << "the desktop did not take the new primary monitor";
  EXPECT_TRUE(runEventsUntil([&] { return videoSized(1280, 720); }, 20s))
      << "the picture did not follow the primary monitor: "
      << pair.controller.eventsOf<RemoteVideoEvent>().back().video.width << "x"
      << pair.controller.eventsOf<RemoteVideoEvent>().back().video.height;
  ASSERT_TRUE(runEventsUntil([&] { return targets.size() >= 2; }, 10s)) << "input was not moved";
  EXPECT_EQ(targets.back().service, "mutter");
  EXPECT_EQ(targets.back().width, 1280);
  EXPECT_EQ(targets.back().height, 720);
  EXPECT_NE(targets.back().session, targets.front().session);
  EXPECT_TRUE(pair.host.eventsOf<CaptureErrorEvent>().empty());
  pair.close();
}

}  // namespace
}  // namespace quelma
