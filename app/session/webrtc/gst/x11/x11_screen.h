#pragma once
// Which part of an X screen a session shares: the primary monitor (RandR), else the first monitor
// listed, else the whole screen. The plug-in's input injection maps positions onto the same
// rectangle by the same rule, so a click lands on the pixel the controller saw.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/protocol/monitors_message.h"

namespace quelma::gst {

struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenArea&) const = default;
};

// Keeps one connection to the display open, so following monitor changes during a session costs
// a round trip per look, not a new connection.
class X11ScreenWatch {
public:
  // Nothing when the display cannot be opened.
  static std::unique_ptr<X11ScreenWatch> open(const std::string& display);
  ~X11ScreenWatch();
  X11ScreenWatch(const X11ScreenWatch&) = delete;
  X11ScreenWatch& operator=(const X11ScreenWatch&) = delete;

  ScreenArea sharedArea();
  // The RandR monitors in the server's order (empty without RandR), and the screen's size.
  std::vector<MonitorInfo> monitors();
  ScreenArea screen();

private:
  explicit X11ScreenWatch(void* display) : _display(display) {}
  void* _display;
};

// One look, for callers that need no watch.
std::optional<ScreenArea> sharedScreenArea(const std::string& display);

}  // namespace quelma::gst
