#pragma once
// The monitors of the "input" channel. The host lists its monitors and says which one it shares
// ({"t":"mons",…}) when the session starts and whenever they or the choice change; the controller
// picks one, or all of them as one picture of the whole desktop ({"t":"monpick",…}). A peer that
// does not know these types drops them like any other unknown one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelma {

inline constexpr std::size_t monitorsLimit = 16;
inline constexpr std::size_t monitorNameLimitBytes = 64;
// Positions and sizes in pixels of the host's desktop, as X11 and Windows admit them.
inline constexpr int monitorCoordinateLimit = 32767;

struct MonitorInfo {
  std::string name;  // empty where the platform names none
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// All monitors as one picture.
struct AllMonitors {
  friend bool operator==(const AllMonitors&, const AllMonitors&) = default;
};

// An index into the host's latest list, or all of them.
using MonitorChoice = std::variant<std::size_t, AllMonitors>;

struct MonitorsMessage {
  std::vector<MonitorInfo> monitors;
  MonitorChoice shared = std::size_t{0};
  // The monitor the controller chose went away and the host went back to its primary one.
  bool fellBack = false;
  friend bool operator==(const MonitorsMessage&, const MonitorsMessage&) = default;
};

struct MonitorPick {
  MonitorChoice choice = AllMonitors{};
  friend bool operator==(const MonitorPick&, const MonitorPick&) = default;
};

// Whether the encoder takes it: 1 to 16 monitors, names within the limit, positions and sizes
// within the coordinate limit (sizes above 0), the shared index inside the list.
bool monitorsMessageValid(const MonitorsMessage& message);
// Throws std::invalid_argument for a message monitorsMessageValid refuses.
std::string encodeMonitors(const MonitorsMessage& message);
std::string encodeMonitorPick(const MonitorPick& pick);

// Nothing for any other text or a message that breaks a bound (the whole message is refused:
// a host never sends a partial list).
std::optional<MonitorsMessage> decodeMonitors(std::string_view text);
std::optional<MonitorPick> decodeMonitorPick(std::string_view text);
// Whether the text names itself a pick, well-formed or not: the host keeps such texts from the
// input injection.
bool isMonitorPickText(std::string_view text);

}  // namespace quelma
