#include "app/session/monitors/monitor_menu_model.h"

#include <nlohmann/json.hpp>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/protocol/json_reader.h"

namespace quelma {

std::string monitorLabel(const MonitorInfo& monitor, std::size_t index) {
  std::string label = "Monitor " + std::to_string(index + 1);
  if (!monitor.name.empty()) label += " \u00b7 " + monitor.name;
  label += " \u00b7 " + std::to_string(monitor.width) + "\u00d7" + std::to_string(monitor.height);
  if (monitor.primary) label += " \u00b7 primary";
  return label;
}

std::string shortMonitorLabel(const MonitorChoice& choice) {
  if (const auto* index = std::get_if<std::size_t>(&choice)) return "Monitor " + std::to_string(*index + 1);
  return allMonitorsLabel;
}

MonitorChoice stepMonitor(const MonitorChoice& current, std::size_t count, int step) {
  // Positions 0 .. count-1 are the monitors, count is all of them.
  const std::size_t positions = count + 1;
  std::size_t at = count;
  if (const auto* index = std::get_if<std::size_t>(&current); index && *index < count) at = *index;
  const std::size_t next = step >= 0 ? (at + 1) % positions : (at + positions - 1) % positions;
  if (next == count) return AllMonitors{};
  return next;
}

MonitorMenuModel::MonitorMenuModel(PeerBridge& bridge, std::function<std::optional<std::string>()> farComputerId,
                                   std::shared_ptr<PreferenceStore> store, std::string key)
    : _bridge(bridge), _farComputerId(std::move(farComputerId)), _store(std::move(store)), _key(std::move(key)) {
  _events = bridge.listenEvents([this](const BridgeEvent& event) { handle(event); });
}

void MonitorMenuModel::handle(const BridgeEvent& event) {
  if (const auto* monitors = std::get_if<MonitorsEvent>(&event)) {
    const bool first = !_restored;
    _restored = true;
    _monitors = monitors->monitors;
    notifyListeners();
    if (!first) return;
    // The first list of a session: the pick remembered for this computer, when it differs from
    // what the host starts with (its primary monitor).
    const std::optional<std::string> far = _farComputerId ? _farComputerId() : std::nullopt;
    if (!far) return;
    for (const auto& entry : readRemembered()) {
      if (entry.computerId != *far) continue;
      const auto choice = media::choiceFor(entry.wish, _monitors->monitors);
      if (choice && *choice != _monitors->shared) send(*choice);
      break;
    }
    return;
  }
  // A new connection (or the end of this one) has no list until its host tells it.
  const auto* state = std::get_if<ConnectionStateEvent>(&event);
  if (!state) return;
  if (state->state == PeerConnectionState::newState || state->state == PeerConnectionState::connecting ||
      state->state == PeerConnectionState::failed || state->state == PeerConnectionState::closed) {
    _restored = false;
    if (_monitors) {
      _monitors.reset();
      notifyListeners();
    }
  }
}

void MonitorMenuModel::pick(const MonitorChoice& choice) {
  if (!_monitors) return;
  const auto wish = media::wishFor(choice, _monitors->monitors);
  if (!wish) return;
  send(choice);
  const std::optional<std::string> far = _farComputerId ? _farComputerId() : std::nullopt;
  if (far) remember(*far, *wish);
}

void MonitorMenuModel::send(const MonitorChoice& choice) {
  try {
    _bridge.sendInput(encodeMonitorPick(MonitorPick{choice}));
  } catch (...) {
    appLog("monitors: the pick was not sent: " + describe(std::current_exception()));
  }
}

std::vector<MonitorMenuModel::Remembered> MonitorMenuModel::readRemembered() const {
  std::vector<Remembered> remembered;
  if (!_store) return remembered;
  std::optional<std::string> text;
  try {
    text = _store->readString(_key);
  } catch (const PreferenceReadError& error) {
    appLog(std::string("monitors: ") + error.what());
  }
  if (!text) return remembered;
  const auto parsed = parseJsonBounded(*text, JsonLimits{256 * 1024, 4});
  if (!parsed || !parsed->is_array()) return remembered;
  const auto integer = [](const nlohmann::json& entry, const char* name) -> std::optional<int> {
    const auto found = entry.find(name);
    if (found == entry.end() || !found->is_number_integer()) return std::nullopt;
    const auto value = found->get<std::int64_t>();
    if (value < -monitorCoordinateLimit || value > monitorCoordinateLimit) return std::nullopt;
    return static_cast<int>(value);
  };
  for (const auto& entry : *parsed) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("computerId");
    if (id == entry.end() || !id->is_string()) continue;
    Remembered item{id->get<std::string>(), {}};
    const auto all = entry.find("all");
    const auto name = entry.find("name");
    if (all != entry.end() && all->is_boolean() && all->get<bool>()) {
      item.wish.all = true;
    } else if (name != entry.end() && name->is_string() && !name->get<std::string>().empty()) {
      item.wish.name = name->get<std::string>();
    } else {
      const auto x = integer(entry, "x");
      const auto y = integer(entry, "y");
      const auto w = integer(entry, "w");
      const auto h = integer(entry, "h");
      if (!x || !y || !w || !h) continue;
      item.wish.unnamed = MonitorInfo{{}, *x, *y, *w, *h, false};
    }
    remembered.push_back(std::move(item));
    if (remembered.size() == rememberedLimit) break;
  }
  return remembered;
}

void MonitorMenuModel::remember(const std::string& computerId, const media::MonitorWish& wish) {
  if (!_store) return;
  auto remembered = readRemembered();
  std::erase_if(remembered, [&](const Remembered& entry) { return entry.computerId == computerId; });
  remembered.insert(remembered.begin(), {computerId, wish});
  if (remembered.size() > rememberedLimit) remembered.resize(rememberedLimit);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : remembered) {
    nlohmann::json item{{"computerId", entry.computerId}};
    if (entry.wish.all) {
      item["all"] = true;
    } else if (!entry.wish.name.empty()) {
      item["name"] = entry.wish.name;
    } else if (entry.wish.unnamed) {
      item["x"] = entry.wish.unnamed->x;
      item["y"] = entry.wish.unnamed->y;
      item["w"] = entry.wish.unnamed->width;
      item["h"] = entry.wish.unnamed->height;
    }
    list.push_back(std::move(item));
  }
  if (!_store->writeString(_key, list.dump())) appLog("monitors: the pick is not remembered");
}

}  // namespace quelma
