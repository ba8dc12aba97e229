#include "app/session/webrtc/media/monitor_choice.h"

#include <algorithm>
#include <utility>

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

std::optional<MonitorChoice> choiceFor(const MonitorWish& wish, const std::vector<MonitorInfo>& monitors) {
  if (wish.all) return AllMonitors{};
  const auto found = std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) { return matches(wish, m); });
  if (found == monitors.end()) return std::nullopt;
  return static_cast<std::size_t>(found - monitors.begin());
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

std::optional<MonitorChoice> MonitorPickPacer::offer(const MonitorChoice& choice, Time now) {
  if (_lastTaken && now < *_lastTaken + spacing) {
    _held = choice;
    return std::nullopt;
  }
  _held.reset();
  _lastTaken = now;
  return choice;
}

std::optional<MonitorPickPacer::Time> MonitorPickPacer::due() const {
  if (!_held || !_lastTaken) return std::nullopt;
  return *_lastTaken + spacing;
}

std::optional<MonitorChoice> MonitorPickPacer::takeDue(Time now) {
  const auto at = due();
  if (!at || now < *at) return std::nullopt;
  _lastTaken = now;
  return std::exchange(_held, std::nullopt);
}

}  // namespace quelma::media
