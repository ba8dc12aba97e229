#include "plugin/x11/xtest_input_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/core/input_injector.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace quelma::plugin {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

struct LogLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  InputLog sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

std::string kd(std::uint32_t usage) { return R"({"t":"kd","hid":)" + std::to_string(0x70000 | usage) + "}"; }
std::string ku(std::uint32_t usage) { return R"({"t":"ku","hid":)" + std::to_string(0x70000 | usage) + "}"; }

// A plain Xlib window over the whole screen, with the focus: the client that receives what the
// injector types and clicks.
class XTestInputSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "needs an X display (DISPLAY)";
    // Xvfb resets itself when its last client leaves (without -noreset): while it does, a
    // connection is refused for a moment.
    for (int attempt = 0; attempt < 40 && display == nullptr; ++attempt) {
      display = XOpenDisplay(nullptr);
      if (display == nullptr) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    width = DisplayWidth(display, screen);
    height = DisplayHeight(display, screen);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, 0, 0);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // no window manager on Xvfb; keep it where it is
    XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
    XSelectInput(
        display, window,
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask);
    XMapRaised(display, window);
    waitFor([](const XEvent& e) { return e.type == MapNotify; });
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    // Server-made repeats would blur which presses were injected.
    XAutoRepeatOff(display);
    XSync(display, True);
    injector = std::make_unique<InputInjector>(logs.sink(), std::make_unique<XTestInputSystem>(logs.sink()));
    injector->setPeerConnected(true);
  }

  void TearDown() override {
    injector.reset();
    if (display != nullptr) {
      XAutoRepeatOn(display);
      XDestroyWindow(display, window);
      XCloseDisplay(display);
    }
  }

  // Reads events until `match` accepts one or the time runs out.
  std::optional<XEvent> waitFor(const std::function<bool(const XEvent&)>& match, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (match(event)) return event;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
      poll(&descriptor, 1, static_cast<int>(left.count()));
    }
  }

  bool keyIsDown(unsigned int keycode) {
    char keys[32];
    XQueryKeymap(display, keys);
    return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
  }

  // The injector's connection is not ours: the server may take our query before its requests.
  bool keyGoesUp(unsigned int keycode) {
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (keyIsDown(keycode)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  Display* display = nullptr;
  Window window = 0;
  int width = 0;
  int height = 0;
  LogLines logs;
  std::unique_ptr<InputInjector> injector;
};

TEST_F(XTestInputSystemTest, MoveAndClickLandWhereTheControllerPointed) {
  injector->inject(R"({"t":"mm","x":0.25,"y":0.75})");
  const int x = static_cast<int>(std::llround(16384.0 * (width - 1) / 65535));  // 0.25 → 16384
  const int y = static_cast<int>(std::llround(49151.0 * (height - 1) / 65535));
  const auto moved =
      waitFor([&](const XEvent& e) { return e.type == MotionNotify && e.xmotion.x == x && e.xmotion.y == y; });
  EXPECT_TRUE(moved.has_value()) << "no motion to " << x << "," << y;

  injector->inject(R"({"t":"md","b":0,"x":0.5,"y":0.5})");
  injector->inject(R"({"t":"mu","b":0,"x":0.5,"y":0.5})");
  injector->inject(R"({"t":"md","b":1,"x":0.5,"y":0.5})");
  injector->inject(R"({"t":"mu","b":1,"x":0.5,"y":0.5})");
  const auto press = waitFor([](const XEvent& e) { return e.type == ButtonPress; });
  ASSERT_TRUE(press.has_value());
  EXPECT_EQ(press->xbutton.button, 1u);
  EXPECT_NEAR(press->xbutton.x, width / 2, 1);
  EXPECT_NEAR(press->xbutton.y, height / 2, 1);
  const auto release = waitFor([](const XEvent& e) { return e.type == ButtonRelease; });
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->xbutton.button, 1u);
  const auto right = waitFor([](const XEvent& e) { return e.type == ButtonPress; });
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(right->xbutton.button, 3u);

  // Two notches toward the user: wheel-down clicks (button 5).
  injector->inject(R"({"t":"wh","dx":0.0,"dy":120.0})");
  int wheelDown = 0;
  while (waitFor([](const XEvent& e) { return e.type == ButtonPress && e.xbutton.button == 5; }, 1s)) {
    ++wheelDown;
  }
  EXPECT_EQ(wheelDown, 2);
  EXPECT_THAT(logs.take(), Contains("input: injection is reaching the desktop"));
}

// Two monitors side by side, the right one primary: the session shares the primary monitor, so
// positions map onto it (the capture cuts the screen to the same rectangle by the same rule), until
// the viewer picks another area.
TEST_F(XTestInputSystemTest, PositionsMapOntoThePrimaryMonitorOrTheAreaTheSessionShares) {
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  ASSERT_TRUE(resources != nullptr && resources->noutput > 0);
  const auto monitor = [&](const char* name, bool primary, int x, int monitorWidth, bool withOutput) {
    XRRMonitorInfo* info = XRRAllocateMonitor(display, withOutput ? 1 : 0);
    info->name = XInternAtom(display, name, False);
    info->primary = primary ? True : False;
    info->x = x;
    info->y = 0;
    info->width = monitorWidth;
    info->height = height;
    info->mwidth = monitorWidth / 4;
    info->mheight = height / 4;
    if (withOutput) info->outputs[0] = resources->outputs[0];
    XRRSetMonitor(display, root, info);
    return info;
  };
  XRRMonitorInfo* left = monitor("quelma-left", false, 0, width / 2, true);
  XRRMonitorInfo* right = monitor("quelma-right", true, width / 2, width - width / 2, false);
  XSync(display, False);  // before the first event, which is when the input system reads them

  injector->inject(R"({"t":"mm","x":0.0,"y":0.0})");
  const auto moved = waitFor([&](const XEvent& e) { return e.type == MotionNotify && e.xmotion.x == width / 2; });
  EXPECT_TRUE(moved.has_value()) << "no motion to the primary monitor's corner";

  // The viewer picked the left monitor, then all of them: positions follow the shared picture.
  injector->setInputArea({InputArea::Kind::rect, 0, 0, width / 2, height});
  injector->inject(R"({"t":"mm","x":1.0,"y":0.5})");
  const auto onLeft = waitFor([&](const XEvent& e) { return e.type == MotionNotify && e.xmotion.x == width / 2 - 1; });
  EXPECT_TRUE(onLeft.has_value()) << "no motion to the left monitor's right edge";
  injector->setInputArea({InputArea::Kind::all});
  injector->inject(R"({"t":"mm","x":1.0,"y":1.0})");
  const auto corner = waitFor(
      [&](const XEvent& e) { return e.type == MotionNotify && e.xmotion.x == width - 1 && e.xmotion.y == height - 1; });
  EXPECT_TRUE(corner.has_value()) << "no motion to the desktop's corner";
  injector->setInputArea({});

  for (XRRMonitorInfo* monitor : {left, right}) {
    XRRDeleteMonitor(display, root, monitor->name);
    XRRFreeMonitors(monitor);
  }
  XRRFreeScreenResources(resources);
  XSync(display, False);
}

TEST_F(XTestInputSystemTest, TypesByPhysicalKeyWithTheServersLayout) {
  // "Hello, World!" as key positions on a US layout: Shift + H, e, l, l, o, comma, space, ...
  const std::uint32_t shift = 0xE1;
  const std::vector<std::vector<std::uint32_t>> strokes = {{shift, 0x0B}, {0x08}, {0x0F},        {0x0F}, {0x12},
                                                           {0x36},        {0x2C}, {shift, 0x1A}, {0x12}, {0x15},
                                                           {0x0F},        {0x07}, {shift, 0x1E}};
  for (const auto& stroke : strokes) {
    for (auto usage : stroke) injector->inject(kd(usage));
    for (auto it = stroke.rbegin(); it != stroke.rend(); ++it) injector->inject(ku(*it));
  }
  std::string typed;
  while (typed.size() < 13) {
    const auto key = waitFor([](const XEvent& e) { return e.type == KeyPress; });
    if (!key) break;
    XKeyEvent event = key->xkey;
    char text[8] = {};
    KeySym keysym = 0;
    const int length = XLookupString(&event, text, sizeof text, &keysym, nullptr);
    typed.append(text, static_cast<std::size_t>(length));
  }
  EXPECT_EQ(typed, "Hello, World!");
}

TEST_F(XTestInputSystemTest, ReleaseSweepsAModifierTheServerStillHolds) {
  const unsigned int leftShift = 50;
  const unsigned int rightControl = 105;
  // Held by someone else, not the injector: only the sweep can let it go.
  XTestFakeKeyEvent(display, leftShift, True, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(keyIsDown(leftShift));
  injector->inject(kd(0xE4));  // held by the injector
  injector->inject(kd(0x04));
  ASSERT_TRUE(injector->releaseAndWait("test", 5000));
  EXPECT_TRUE(keyGoesUp(leftShift));
  EXPECT_TRUE(keyGoesUp(rightControl));
  EXPECT_TRUE(keyGoesUp(38));
  const auto lines = logs.take();
  EXPECT_THAT(lines, Contains("input: releasing held input (test): 2 event(s)"));
  EXPECT_THAT(lines, Contains("input: modifier sweep releasing 1 key(s)"));
}

TEST_F(XTestInputSystemTest, WatchdogReleasesAHeldKeyInARealServer) {
  const unsigned int keyA = 38;
  injector->inject(kd(0x04));
  ASSERT_TRUE(waitFor([](const XEvent& e) { return e.type == KeyPress; }).has_value());
  std::this_thread::sleep_for(8s);
  EXPECT_TRUE(keyIsDown(keyA)) << "still held before the ten seconds are up";
  const auto release = waitFor([](const XEvent& e) { return e.type == KeyRelease; }, 5s);
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->xkey.keycode, keyA);
  EXPECT_TRUE(keyGoesUp(keyA));
  EXPECT_THAT(logs.take(), Contains("input: nothing from the controller for 10.000000s with a "
                                    "button or key still held"));
}

TEST(XTestInputSystemWithoutDisplayTest, SaysSoClearly) {
  LogLines logs;
  XTestInputSystem system(logs.sink(), ":4093");
  const InjectedEvent key{.kind = InjectedEvent::Kind::key, .scan = 0x1E, .flags = kKeyScanCode};
  EXPECT_EQ(system.send({&key, 1}).sent, 0u);
  EXPECT_EQ(system.send({&key, 1}).sent, 0u);
  EXPECT_FALSE(system.cursorPosition().has_value());
  EXPECT_EQ(system.monitorCount(), 1);
  EXPECT_THAT(logs.take(), ::testing::ElementsAre(HasSubstr("cannot open the X display \":4093\"")));
}

TEST(XTestInputSystemWithoutDisplayTest, NoDisplayVariableIsNamedInTheLog) {
  const char* saved = std::getenv("DISPLAY");
  const std::string previous = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  LogLines logs;
  {
    XTestInputSystem system(logs.sink());
    const InjectedEvent move{.dx = 100, .dy = 100, .flags = kPointerAbsolute | kPointerMove};
    EXPECT_EQ(system.send({&move, 1}).sent, 0u);
    EXPECT_FALSE(system.isModifierDown(ModifierKey::leftShift));
  }
  if (saved != nullptr) setenv("DISPLAY", previous.c_str(), 1);
  EXPECT_THAT(logs.take(), ::testing::ElementsAre(HasSubstr("no X display (DISPLAY is not set)")));
}

TEST(XTestKeycodeTest, ScanCodesToX11Keycodes) {
  const struct {
    std::uint8_t scan;
    bool extended;
    std::uint32_t keycode;
  } cases[] = {
      {0x1E, false, 38}, {0x01, false, 9},   {0x2A, false, 50},  {0x58, false, 96}, {0x45, false, 77},
      {0x56, false, 94}, {0x59, false, 125}, {0x76, false, 202}, {0x48, true, 111}, {0x1D, true, 105},
      {0x38, true, 108}, {0x5B, true, 133},  {0x53, true, 119},  {0x37, true, 107}, {0x1C, true, 104},
      {0x20, true, 121}, {0x00, false, 0},   {0x54, false, 0},   {0x7F, false, 0},  {0x1E, true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(x11KeycodeForScanCode(c.scan, c.extended), c.keycode)
        << std::hex << int(c.scan) << (c.extended ? " extended" : "");
  }
}

}  // namespace
}  // namespace quelma::plugin
