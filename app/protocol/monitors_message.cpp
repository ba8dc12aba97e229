#include "app/protocol/monitors_message.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/protocol/channel_message.h"

namespace quelma {
namespace {

bool coordinateFits(int value) { return value >= -monitorCoordinateLimit && value <= monitorCoordinateLimit; }

bool sizeFits(int value) { return value > 0 && value <= monitorCoordinateLimit; }

bool monitorValid(const MonitorInfo& monitor) {
  return monitor.name.size() <= monitorNameLimitBytes && coordinateFits(monitor.x) && coordinateFits(monitor.y) &&
         sizeFits(monitor.width) && sizeFits(monitor.height);
}

// A whole number inside [low, high]; integers or reals with no fraction.
std::optional<int> readInt(const nlohmann::json& object, const char* key, int low, int high) {
  const auto value = object.find(key);
  if (value == object.end() || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!(number >= low && number <= high) || number != static_cast<double>(static_cast<int>(number))) {
    return std::nullopt;
  }
  return static_cast<int>(number);
}

// "all", or an index below `count`.
std::optional<MonitorChoice> readChoice(const nlohmann::json& object, std::size_t count) {
  const auto value = object.find("s");
  if (value == object.end()) return std::nullopt;
  if (value->is_string()) {
    if (*value == "all") return MonitorChoice{AllMonitors{}};
    return std::nullopt;
  }
  const auto index = readInt(object, "s", 0, static_cast<int>(count) - 1);
  if (!index) return std::nullopt;
  return MonitorChoice{static_cast<std::size_t>(*index)};
}

nlohmann::ordered_json choiceJson(const MonitorChoice& choice) {
  if (std::holds_alternative<AllMonitors>(choice)) return "all";
  return std::get<std::size_t>(choice);
}

std::optional<nlohmann::json> messageOfType(std::string_view text, std::string_view type) {
  // Cheap refusal first: most texts on the channel are input. Appended piece by piece: GCC 12 at
  // -O3 warns (falsely) about the temporaries of `+`.
  std::string quoted;
  quoted.reserve(type.size() + 2);
  quoted += '"';
  quoted += type;
  quoted += '"';
  if (text.find(quoted) == std::string_view::npos) return std::nullopt;
  auto json = parseChannelMessage(text);
  if (!json) return std::nullopt;
  const auto t = json->find("t");
  if (t == json->end() || !t->is_string() || *t != type) return std::nullopt;
  return json;
}

}  // namespace

bool monitorsMessageValid(const MonitorsMessage& message) {
  if (message.monitors.empty() || message.monitors.size() > monitorsLimit) return false;
  for (const auto& monitor : message.monitors) {
    if (!monitorValid(monitor)) return false;
  }
  if (const auto* index = std::get_if<std::size_t>(&message.shared)) return *index < message.monitors.size();
  return true;
}

std::string encodeMonitors(const MonitorsMessage& message) {
  if (!monitorsMessageValid(message)) throw std::invalid_argument("a monitor list the wire does not admit");
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& monitor : message.monitors) {
    nlohmann::ordered_json item{
        {"n", monitor.name}, {"x", monitor.x}, {"y", monitor.y}, {"w", monitor.width}, {"h", monitor.height}};
    if (monitor.primary) item["p"] = true;
    list.push_back(std::move(item));
  }
  nlohmann::ordered_json json{{"t", "mons"}, {"m", std::move(list)}, {"s", choiceJson(message.shared)}};
  if (message.fellBack) json["fb"] = true;
  // Names come from the platform: invalid UTF-8 is replaced rather than refused.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string encodeMonitorPick(const MonitorPick& pick) {
  return nlohmann::ordered_json{{"t", "monpick"}, {"s", choiceJson(pick.choice)}}.dump();
}

std::optional<MonitorsMessage> decodeMonitors(std::string_view text) {
  const auto json = messageOfType(text, "mons");
  if (!json) return std::nullopt;
  const auto list = json->find("m");
  if (list == json->end() || !list->is_array() || list->empty() || list->size() > monitorsLimit) return std::nullopt;
  MonitorsMessage message;
  for (const auto& item : *list) {
    if (!item.is_object()) return std::nullopt;
    MonitorInfo monitor;
    if (const auto name = item.find("n"); name != item.end()) {
      if (!name->is_string()) return std::nullopt;
      monitor.name = name->get<std::string>();
    }
    const auto x = readInt(item, "x", -monitorCoordinateLimit, monitorCoordinateLimit);
    const auto y = readInt(item, "y", -monitorCoordinateLimit, monitorCoordinateLimit);
    const auto width = readInt(item, "w", 1, monitorCoordinateLimit);
    const auto height = readInt(item, "h", 1, monitorCoordinateLimit);
    if (!x || !y || !width || !height || monitor.name.size() > monitorNameLimitBytes) return std::nullopt;
    monitor.x = *x;
    monitor.y = *y;
    monitor.width = *width;
    monitor.height = *height;
    if (const auto primary = item.find("p"); primary != item.end()) {
      if (!primary->is_boolean()) return std::nullopt;
      monitor.primary = primary->get<bool>();
    }
    message.monitors.push_back(std::move(monitor));
  }
  const auto shared = readChoice(*json, message.monitors.size());
  if (!shared) return std::nullopt;
  message.shared = *shared;
  if (const auto fellBack = json->find("fb"); fellBack != json->end()) {
    if (!fellBack->is_boolean()) return std::nullopt;
    message.fellBack = fellBack->get<bool>();
  }
  return message;
}

std::optional<MonitorPick> decodeMonitorPick(std::string_view text) {
  const auto json = messageOfType(text, "monpick");
  if (!json) return std::nullopt;
  const auto choice = readChoice(*json, monitorsLimit);
  if (!choice) return std::nullopt;
  return MonitorPick{*choice};
}

bool isMonitorPickText(std::string_view text) {
  if (text.find("\"monpick\"") == std::string_view::npos) return false;
  return channelMessageType(text) == "monpick";
}

}  // namespace quelma
