#pragma once
// Which part of the host's desktop is shared: the monitor the controller picked, all of them, or
// (at first, and when the picked one goes away) the primary monitor. The injected input maps
// positions onto the same rectangle, so a click lands on the pixel the controller saw.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/protocol/monitors_message.h"

namespace quelma::media {

struct SharedRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const SharedRect&) const = default;
};

// What the controller asked for, remembered by the monitor's name (its index and geometry when it
// has none), so a monitor list that changes order keeps the choice.
struct MonitorWish {
  bool all = false;
  std::string name;
  std::optional<MonitorInfo> unnamed;
  bool operator==(const MonitorWish&) const = default;
};

// The wish for `choice` against the list the controller saw; nothing for an index past it.
std::optional<MonitorWish> wishFor(const MonitorChoice& choice, const std::vector<MonitorInfo>& monitors);
// What the wish names in `monitors`: all of them, the monitor it matches, or nothing when it
// matches none.
std::optional<MonitorChoice> choiceFor(const MonitorWish& wish, const std::vector<MonitorInfo>& monitors);

struct MonitorSelection {
  SharedRect area;
  // What the host tells the controller (the list cut to the wire's bounds).
  MonitorsMessage message;
};

// `monitors` as the platform lists them (empty: none known, the whole screen is shared). A wish
// that matches no monitor falls back to the primary one (the first when none is primary) and says
// so. Areas are cut to the screen (a monitor reaching past it is mid-change).
MonitorSelection selectMonitor(std::vector<MonitorInfo> monitors, int screenWidth, int screenHeight,
                               const std::optional<MonitorWish>& wish);

// Each pick the host takes costs the link a key frame at a new size: picks come through at most
// once per `spacing`. A pick inside the spacing waits for its end, and a later one replaces it, so
// a burst (a key held down, a viewer gone wrong) becomes one pick at once and the last one after.
class MonitorPickPacer {
public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds spacing{250};

  // A pick arriving at `now`: answered when it is taken at once, else held.
  std::optional<MonitorChoice> offer(const MonitorChoice& choice, Time now);
  // When the held pick is due; none while nothing is held.
  std::optional<Time> due() const;
  // The held pick, once it is due at `now` (it counts as taken then).
  std::optional<MonitorChoice> takeDue(Time now);

private:
  std::optional<Time> _lastTaken;
  std::optional<MonitorChoice> _held;
};

}  // namespace quelma::media
