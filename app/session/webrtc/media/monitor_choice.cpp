#include "app/session/webrtc/media/monitor_choice.h"

#include <algorithm>

namespace quelma::media {
namespace {

std::optional<SharedRect> cut(const MonitorInfo& monitor, int screenWidth, int screenHeight) {
  const int x = std::clamp(monitor.x, 0, screenWidth);
  const int y = std::clamp(monitor.y, 0, screenHeight);
  const int right = std::clamp(monitor.x + monitor.width, 0, screenWidth);
  const int bottom = std::clamp(monitor.y + monitor.height, 0, screenHeight);
  if (right <= x || bottom <= y) return std::nullopt;
  return SharedRect{x, y, right - x, bottom - y};
}

bool matches(const MonitorWish& wish, const MonitorInfo& monitor) {
  if (!wish.name.empty()) return monitor.name == wish.name;
  return wish.unnamed && monitor.name.empty() && monitor.x == wish.unnamed->x && monitor.y == wish.unnamed->y &&
         monitor.width == wish.unnamed->width && monitor.height == wish.unnamed->height;
}

}  // namespace

std::optional<MonitorWish> wishFor(const MonitorChoice& choice, const std::vector<MonitorInfo>& monitors) {
  if (std::holds_alternative<AllMonitors>(choice)) return MonitorWish{true, {}, {}};
  const std::size_t index = std::get<std::size_t>(choice);
  if (index >= monitors.size()) return std::nullopt;
  const MonitorInfo& monitor = monitors[index];
  if (!monitor.name.empty()) return MonitorWish{false, monitor.name, {}};
  return MonitorWish{false, {}, monitor};
}

MonitorSelection selectMonitor(std::vector<MonitorInfo> monitors, int screenWidth, int screenHeight,
                               const std::optional<MonitorWish>& wish) {
  const SharedRect screen{0, 0, std::max(screenWidth, 0), std::max(screenHeight, 0)};
  // Only monitors on the screen can be shown; the wire carries at most a bounded list.
  std::erase_if(monitors, [&](const MonitorInfo& monitor) {
    return !cut(monitor, screenWidth, screenHeight) || monitor.name.size() > monitorNameLimitBytes;
  });
  if (monitors.size() > monitorsLimit) monitors.resize(monitorsLimit);

  MonitorSelection selection;
  selection.area = screen;
  selection.message.monitors = monitors;
  if (monitors.empty()) {
    // Nothing to choose from: one monitor, the whole screen.
    selection.message.monitors = {MonitorInfo{{}, 0, 0, std::max(screen.width, 1), std::max(screen.height, 1), true}};
    selection.message.shared = wish && wish->all ? MonitorChoice{AllMonitors{}} : MonitorChoice{std::size_t{0}};
    return selection;
  }
  if (wish && wish->all) {
    selection.message.shared = AllMonitors{};
    return selection;
  }
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) {
      chosen = i;
      break;
    }
  }
  if (wish) {
    const auto found = std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) { return matches(*wish, m); });
    if (found != monitors.end()) {
      chosen = static_cast<std::size_t>(found - monitors.begin());
    } else {
      selection.message.fellBack = true;
    }
  }
  selection.area = *cut(monitors[chosen], screenWidth, screenHeight);
  selection.message.shared = chosen;
  return selection;
}

}  // namespace quelma::media
