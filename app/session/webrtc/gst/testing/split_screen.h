#pragma once
// Splits the test display's one screen into RandR monitors for the length of a test, and puts
// the screen back as it was (one monitor per output) when it ends, also when the test fails.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>
#include <vector>

namespace quelma::testing {

struct MonitorSpec {
  std::string name;
  int x, y, width, height;
  bool primary;
};

class SplitScreen {
public:
  explicit SplitScreen(const std::vector<MonitorSpec>& monitors) : _display(XOpenDisplay(nullptr)) {
    if (_display != nullptr) set(monitors);
  }
  ~SplitScreen() {
    if (_display == nullptr) return;
    clear();
    XCloseDisplay(_display);
  }
  SplitScreen(const SplitScreen&) = delete;
  SplitScreen& operator=(const SplitScreen&) = delete;

  bool valid() const { return _display != nullptr; }

  // Replaces the monitors this object made. The first one takes over the screen's output; the
  // others are virtual.
  void set(const std::vector<MonitorSpec>& monitors) {
    clear();
    const Window root = DefaultRootWindow(_display);
    XRRScreenResources* resources = XRRGetScreenResources(_display, root);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      const auto& spec = monitors[i];
      const bool withOutput = i == 0 && resources != nullptr && resources->noutput > 0;
      XRRMonitorInfo* info = XRRAllocateMonitor(_display, withOutput ? 1 : 0);
      info->name = XInternAtom(_display, spec.name.c_str(), False);
      info->x = spec.x;
      info->y = spec.y;
      info->width = spec.width;
      info->height = spec.height;
      info->mwidth = spec.width / 4;
      info->mheight = spec.height / 4;
      info->primary = spec.primary ? True : False;
      if (withOutput) info->outputs[0] = resources->outputs[0];
      XRRSetMonitor(_display, root, info);
      _names.push_back(info->name);
      XRRFreeMonitors(info);
    }
    if (resources != nullptr) XRRFreeScreenResources(resources);
    XSync(_display, False);
  }

private:
  void clear() {
    for (Atom name : _names) XRRDeleteMonitor(_display, DefaultRootWindow(_display), name);
    _names.clear();
    XSync(_display, False);
  }

  Display* _display;
  std::vector<Atom> _names;
};

}  // namespace quelma::testing
