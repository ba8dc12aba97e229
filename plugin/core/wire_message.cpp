#include "plugin/core/wire_message.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quelma::plugin {
namespace {

using Json = nlohmann::json;

constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53

// A member read as a number: a JSON integer, unsigned or real, and finite.
std::optional<double> numberMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A whole number of magnitude at most 2^53 within [low, high].
std::optional<double> wholeMember(const Json& object, const char* key, double low, double high) {
  const auto value = numberMember(object, key);
  if (!value || *value != std::trunc(*value) || std::fabs(*value) > kLargestExactInteger || *value < low ||
      *value > high) {
    return std::nullopt;
  }
  return value;
}

double clampUnit(double value) { return value < 0 ? 0 : (value > 1 ? 1 : value); }

bool readPosition(const Json& object, WireMessage& message) {
  const auto x = numberMember(object, "x");
  const auto y = numberMember(object, "y");
  if (!x || !y) return false;
  message.x = clampUnit(*x);
  message.y = clampUnit(*y);
  return true;
}

WireReject decodeObject(const Json& object, WireMessage& message) {
  const auto typeMember = object.find("t");
  if (typeMember == object.end() || !typeMember->is_string()) return WireReject::noStringType;
  const auto& type = typeMember->get_ref<const std::string&>();

  if (type == "mm") {
    message.type = WireType::move;
    return readPosition(object, message) ? WireReject::none : WireReject::moveWithoutPosition;
  }
  if (type == "md" || type == "mu") {
    message.type = type == "md" ? WireType::buttonDown : WireType::buttonUp;
    const auto button = wholeMember(object, "b", 0, 2);
    if (!button) return WireReject::buttonWithoutPostableButton;
    message.button = static_cast<int>(*button);
    return readPosition(object, message) ? WireReject::none : WireReject::buttonWithoutPosition;
  }
  if (type == "wh") {
    message.type = WireType::wheel;
    const auto dx = numberMember(object, "dx");
    const auto dy = numberMember(object, "dy");
    if (!dx || !dy) return WireReject::wheelWithoutBothAxes;
    message.dx = *dx;
    message.dy = *dy;
    return WireReject::none;
  }
  if (type == "kd" || type == "ku") {
    const bool down = type == "kd";
    message.type = down ? WireType::keyDown : WireType::keyUp;
    const auto hid = wholeMember(object, "hid", 0, 4294967295.0);
    if (!hid) return down ? WireReject::keyDownWithoutUsage : WireReject::keyUpWithoutUsage;
    message.hid = static_cast<std::uint32_t>(*hid);
    if (down) {
      const auto repeat = object.find("r");
      if (repeat != object.end() && !repeat->is_null()) {
        if (!repeat->is_boolean()) return WireReject::keyDownWithNonBooleanRepeat;
        message.repeat = repeat->get<bool>();
      }
    }
    return WireReject::none;
  }
  if (type == "ra") {
    message.type = WireType::releaseAll;
    return WireReject::none;
  }
  return WireReject::unknownType;
}

}  // namespace

std::string_view wireRejectName(WireReject reject) {
  switch (reject) {
    case WireReject::none: return "none";
    case WireReject::notAnObject: return "not a JSON object";
    case WireReject::noStringType: return "no string t";
    case WireReject::moveWithoutPosition: return "mm without a position";
    case WireReject::buttonWithoutPostableButton: return "a button message without a button the host can post";
    case WireReject::buttonWithoutPosition: return "a button message without a position";
    case WireReject::wheelWithoutBothAxes: return "wh without both axes";
    case WireReject::keyDownWithoutUsage: return "kd without a HID usage the wire admits";
    case WireReject::keyDownWithNonBooleanRepeat: return "kd with a non-boolean r";
    case WireReject::keyUpWithoutUsage: return "ku without a HID usage the wire admits";
    case WireReject::unknownType: return "an unknown message type";
  }
  return "unknown";
}

bool decodeWire(const char* data, std::size_t length, WireMessage& message, WireReject* reject) {
  if (reject != nullptr) *reject = WireReject::none;
  auto fail = [&](WireReject why) {
    if (reject != nullptr) *reject = why;
    return false;
  };
  if (data == nullptr || length == 0 || std::memchr(data, 0, length) != nullptr) {
    return fail(WireReject::notAnObject);
  }

  // The first of a repeated top-level key stands: {"t":"mm","t":"kd",...} is a move. The parser
  // would otherwise let the last one win, so later repeats are discarded as they are read.
  std::vector<std::string> topLevelKeys;
  const Json::parser_callback_t keepFirstKey = [&topLevelKeys](int depth, Json::parse_event_t event, Json& parsed) {
    if (event != Json::parse_event_t::key || depth != 1) return true;
    const auto& key = parsed.get_ref<const std::string&>();
    for (const auto& seen : topLevelKeys) {
      if (seen == key) return false;
    }
    topLevelKeys.push_back(key);
    return true;
  };
  const Json parsed = Json::parse(data, data + length, keepFirstKey, /*allow_exceptions=*/false,
                                  /*ignore_comments=*/false);
  if (!parsed.is_object()) return fail(WireReject::notAnObject);

  WireMessage decoded;
  const WireReject why = decodeObject(parsed, decoded);
  if (why != WireReject::none) return fail(why);
  message = decoded;
  return true;
}

}  // namespace quelma::plugin
