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
#include "plugin/wayland/remote_desktop_input_system.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::runEventsUntil;
using testing::runTask;

// What the test's own client prints.
class ColourWindow {
public:
  ColourWindow() {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "wayland");
    _process.setProcessEnvironment(environment);
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
      while (_process.canReadLine()) lines.push_back(QString::fromUtf8(_process.readLine()).trimmed());
    });
    _process.start(QUELMA_COLOUR_WINDOW, QStringList{});
  }
  ~ColourWindow() {
    _process.kill();
    _process.waitForFinished(3000);
  }
  // The first line that begins with `prefix`, after `from` lines.
  std::optional<QStringList> find(const QString& prefix, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].startsWith(prefix + " ")) return lines[i].split(' ');
    }
    return std::nullopt;
  }

  std::vector<QString> lines;

private:
  QProcess _process;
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
  auto frames = FrameSourceRegistry::instance().find(video.textureId);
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
  const auto typed = [&] {
    QString text;
    for (const auto& line : window.lines) {
      if (line.startsWith("key ")) text += line.mid(4);
    }
    return text;
  };
  EXPECT_TRUE(runEventsUntil([&] { return typed().size() >= 3; }, 10s));
  EXPECT_EQ(typed().toStdString(), "Qw1");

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
  const auto pressedAt = [&](double x, double y) {
    for (std::size_t i = before; i < window.lines.size(); ++i) {
      const QStringList fields = window.lines[i].split(' ');
      if (fields.size() >= 3 && fields[0] == "press" && std::abs(fields[1].toInt() - x) <= 2.0 &&
          std::abs(fields[2].toInt() - y) <= 2.0)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(runEventsUntil([&] { return pressedAt(0.25 * 1919, 0.75 * 1079); }, 10s))
      << "no click through the portal where it was sent; presses seen: " << [&] {
           QString seen;
           for (std::size_t i = before; i < window.lines.size(); ++i)
             if (window.lines[i].startsWith("press ")) seen += window.lines[i] + "; ";
           return seen.toStdString();
         }();
}

}  // namespace
}  // namespace quelma
