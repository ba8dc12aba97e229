#include "app/session/webrtc/gst/x11/x11_screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>

namespace quelma::gst {

std::unique_ptr<X11ScreenWatch> X11ScreenWatch::open(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return nullptr;
  return std::unique_ptr<X11ScreenWatch>(new X11ScreenWatch(connection));
}

X11ScreenWatch::~X11ScreenWatch() { XCloseDisplay(static_cast<Display*>(_display)); }

ScreenArea X11ScreenWatch::sharedArea() {
  auto* display = static_cast<Display*>(_display);
  const int screen = DefaultScreen(display);
  ScreenArea area{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  int eventBase = 0;
  int errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return area;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, RootWindow(display, screen), True, &count);
  if (monitors != nullptr && count > 0) {
    const XRRMonitorInfo* chosen = &monitors[0];
    for (int i = 0; i < count; ++i) {
      if (monitors[i].primary) chosen = &monitors[i];
    }
    // A monitor reaching past the screen (mid-change) is cut to it.
    const int x = std::max(0, chosen->x);
    const int y = std::max(0, chosen->y);
    const int width = std::min(chosen->x + chosen->width, area.width) - x;
    const int height = std::min(chosen->y + chosen->height, area.height) - y;
    if (width > 0 && height > 0) area = ScreenArea{x, y, width, height};
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return area;
}

ScreenArea X11ScreenWatch::screen() {
  auto* display = static_cast<Display*>(_display);
  const int screen = DefaultScreen(display);
  return ScreenArea{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

std::vector<MonitorInfo> X11ScreenWatch::monitors() {
  auto* display = static_cast<Display*>(_display);
  std::vector<MonitorInfo> found;
  int eventBase = 0;
  int errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return found;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, RootWindow(display, DefaultScreen(display)), True, &count);
  for (int i = 0; monitors != nullptr && i < count; ++i) {
    MonitorInfo monitor{
        {}, monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height, monitors[i].primary != 0};
    if (monitors[i].name != None) {
      if (char* name = XGetAtomName(display, monitors[i].name)) {
        monitor.name = name;
        XFree(name);
      }
    }
    // A name past the wire's bound is no name we can send.
    if (monitor.name.size() > monitorNameLimitBytes) monitor.name.clear();
    found.push_back(std::move(monitor));
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return found;
}

std::optional<ScreenArea> sharedScreenArea(const std::string& display) {
  auto watch = X11ScreenWatch::open(display);
  if (!watch) return std::nullopt;
  return watch->sharedArea();
}

}  // namespace quelma::gst
