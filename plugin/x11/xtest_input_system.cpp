#include "plugin/x11/xtest_input_system.h"

#include "plugin/core/evdev_key_codes.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace quelma::plugin {
namespace {

// Primary monitor geometry is re-read at most this often: it changes only when the user
// rearranges screens, and each read is a round trip to the server.
constexpr auto kGeometryLifetime = std::chrono::seconds(2);
constexpr auto kReopenInterval = std::chrono::seconds(2);
constexpr int kWheelDelta = 120;

// X pointer buttons.
constexpr unsigned int kButtonLeft = 1;
constexpr unsigned int kButtonMiddle = 2;
constexpr unsigned int kButtonRight = 3;
constexpr unsigned int kWheelUp = 4;
constexpr unsigned int kWheelDown = 5;
constexpr unsigned int kWheelLeft = 6;
constexpr unsigned int kWheelRight = 7;

constexpr std::array<std::uint32_t, 8> kModifierKeycodes = {
    // In ModifierKey order: Shift, Control, Alt, Super; left then right.
    42 + 8, 54 + 8, 29 + 8, 97 + 8, 56 + 8, 100 + 8, 125 + 8, 126 + 8};

int mulDiv(int a, int b, int c) {
  return static_cast<int>(std::llround(static_cast<double>(static_cast<long long>(a) * b) / c));
}

}  // namespace

std::uint32_t x11KeycodeForScanCode(std::uint8_t scan, bool extended) {
  const std::uint16_t code = evdevCodeForScanCode(scan, extended);
  return code != 0 ? code + 8u : 0;
}

XTestInputSystem::XTestInputSystem(InputLog log, std::string displayName)
    : _log(std::move(log)), _displayName(std::move(displayName)) {}

XTestInputSystem::~XTestInputSystem() {
  if (_display != nullptr) XCloseDisplay(_display);
}

bool XTestInputSystem::open() {
  if (_display != nullptr) return true;
  if (_unavailable) return false;
  if (_displayName.empty()) {
    const char* fromEnvironment = std::getenv("DISPLAY");
    if (fromEnvironment == nullptr || *fromEnvironment == '\0') {
      _unavailable = true;
      if (_log) {
        _log(
            "input: no X display (DISPLAY is not set) and no remote-desktop session named "
            "\xE2\x80\x94 remote input cannot be injected");
      }
      return false;
    }
    _displayName = fromEnvironment;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < _nextOpenAttempt) return false;
  _nextOpenAttempt = now + kReopenInterval;

  _display = XOpenDisplay(_displayName.c_str());
  if (_display == nullptr) {
    if (!_openFailureLogged && _log) {
      _log("input: cannot open the X display \"" + _displayName +
           "\" \xE2\x80\x94 remote input cannot be injected until it can be opened");
    }
    _openFailureLogged = true;
    return false;
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(_display, &eventBase, &errorBase, &major, &minor)) {
    if (_log) {
      _log("input: the X display \"" + _displayName +
           "\" has no XTEST extension \xE2\x80\x94 remote input cannot be injected");
    }
    XCloseDisplay(_display);
    _display = nullptr;
    _unavailable = true;
    return false;
  }
  // Our fake input must not wait behind another client's server grab.
  XTestGrabControl(_display, True);
  XDisplayKeycodes(_display, &_minKeycode, &_maxKeycode);
  _geometry.reset();
  if (_openFailureLogged && _log) _log("input: X display \"" + _displayName + "\" opened");
  return true;
}

const XTestInputSystem::Geometry& XTestInputSystem::geometry() {
  const auto now = std::chrono::steady_clock::now();
  if (_geometry && now - _geometryReadAt < kGeometryLifetime) return *_geometry;
  Geometry read;
  const int screen = DefaultScreen(_display);
  read.width = DisplayWidth(_display, screen);
  read.height = DisplayHeight(_display, screen);
  int eventBase = 0, errorBase = 0;
  if (XRRQueryExtension(_display, &eventBase, &errorBase)) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(_display, RootWindow(_display, screen), True, &count);
    if (monitors != nullptr && count > 0 && _area.kind == InputArea::Kind::all) {
      read.monitors = count;
    } else if (monitors != nullptr && count > 0) {
      // The primary monitor, or the first one when none is marked primary.
      const XRRMonitorInfo* chosen = &monitors[0];
      for (int i = 0; i < count; ++i) {
        if (monitors[i].primary) chosen = &monitors[i];
      }
      read = Geometry{chosen->x, chosen->y, chosen->width, chosen->height, count};
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
  }
  if (_area.kind == InputArea::Kind::rect) {
    // The session's monitor, cut to the screen (the capture cuts it the same way).
    const int screenWidth = DisplayWidth(_display, screen);
    const int screenHeight = DisplayHeight(_display, screen);
    const int x = std::clamp(_area.x, 0, screenWidth);
    const int y = std::clamp(_area.y, 0, screenHeight);
    const int right = std::clamp(_area.x + _area.width, 0, screenWidth);
    const int bottom = std::clamp(_area.y + _area.height, 0, screenHeight);
    if (right > x && bottom > y) read = Geometry{x, y, right - x, bottom - y, read.monitors};
  }
  _geometry = read;
  _geometryReadAt = now;
  return *_geometry;
}

SendResult XTestInputSystem::send(std::span<const InjectedEvent> events) {
  if (!open()) return {0, 0};
  std::uint32_t sent = 0;
  for (const auto& event : events) {
    if (sendOne(event)) ++sent;
  }
  // One flush: the batch reaches the server as one write, in order.
  XFlush(_display);
  return {sent, 0};
}

bool XTestInputSystem::sendOne(const InjectedEvent& event) {
  if (event.kind == InjectedEvent::Kind::key) {
    const auto keycode =
        x11KeycodeForScanCode(static_cast<std::uint8_t>(event.scan & 0xFF), (event.flags & kKeyExtended) != 0);
    return fakeKey(keycode, (event.flags & kKeyUp) == 0);
  }
  bool any = false;
  if ((event.flags & kPointerMove) != 0 && (event.flags & kPointerAbsolute) != 0) {
    const Geometry& area = geometry();
    const int x = area.x + mulDiv(std::clamp(event.dx, 0, 65535), std::max(area.width - 1, 0), 65535);
    const int y = area.y + mulDiv(std::clamp(event.dy, 0, 65535), std::max(area.height - 1, 0), 65535);
    XTestFakeMotionEvent(_display, DefaultScreen(_display), x, y, CurrentTime);
    any = true;
  }
  const struct {
    std::uint32_t flag;
    unsigned int button;
    bool down;
  } buttons[] = {{kPointerLeftDown, kButtonLeft, true},     {kPointerLeftUp, kButtonLeft, false},
                 {kPointerRightDown, kButtonRight, true},   {kPointerRightUp, kButtonRight, false},
                 {kPointerMiddleDown, kButtonMiddle, true}, {kPointerMiddleUp, kButtonMiddle, false}};
  for (const auto& entry : buttons) {
    if ((event.flags & entry.flag) != 0) {
      XTestFakeButtonEvent(_display, entry.button, entry.down ? True : False, CurrentTime);
      any = true;
    }
  }
  // X has no wheel axis in the core protocol: each notch is a click of buttons 4 to 7.
  const int notches = event.wheelData / kWheelDelta;
  if ((event.flags & kPointerWheel) != 0 && notches != 0) {
    fakeButtonClicks(notches > 0 ? kWheelUp : kWheelDown, std::abs(notches));
    any = true;
  }
  if ((event.flags & kPointerHorizontalWheel) != 0 && notches != 0) {
    fakeButtonClicks(notches > 0 ? kWheelRight : kWheelLeft, std::abs(notches));
    any = true;
  }
  return any;
}

bool XTestInputSystem::fakeKey(std::uint32_t keycode, bool down) {
  // A keycode outside the server's range would be a protocol error, which ends the process.
  if (keycode == 0 || static_cast<int>(keycode) < _minKeycode || static_cast<int>(keycode) > _maxKeycode) {
    return false;
  }
  XTestFakeKeyEvent(_display, keycode, down ? True : False, CurrentTime);
  return true;
}

void XTestInputSystem::fakeButtonClicks(unsigned int button, int count) {
  for (int i = 0; i < count; ++i) {
    XTestFakeButtonEvent(_display, button, True, CurrentTime);
    XTestFakeButtonEvent(_display, button, False, CurrentTime);
  }
}

std::optional<CursorPoint> XTestInputSystem::cursorPosition() {
  if (!open()) return std::nullopt;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(_display, DefaultRootWindow(_display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask)) {
    return std::nullopt;  // the pointer is on another screen
  }
  const Geometry& area = geometry();
  return CursorPoint{rootX - area.x, rootY - area.y};
}

void XTestInputSystem::setInputArea(const InputArea& area) {
  if (area == _area) return;
  _area = area;
  _geometry.reset();
}

DisplaySize XTestInputSystem::primaryDisplaySize() {
  if (!open()) return {};
  const Geometry& area = geometry();
  return {area.width, area.height};
}

int XTestInputSystem::monitorCount() {
  if (!open()) return 1;
  return geometry().monitors;
}

bool XTestInputSystem::isModifierDown(ModifierKey key) {
  if (!open()) return false;
  char keys[32] = {};
  XQueryKeymap(_display, keys);
  const auto keycode = kModifierKeycodes[static_cast<std::size_t>(key)];
  return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

}  // namespace quelma::plugin
