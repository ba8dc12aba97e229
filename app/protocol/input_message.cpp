#include "app/protocol/input_message.h"

#include <nlohmann/json.hpp>

#include "app/protocol/channel_message.h"

namespace quelma {
namespace {

// ordered_json keeps the members in insertion order, which is part of the wire format; nlohmann
// writes every real with a fractional part (1.0, not 1), as the receiver's examples show.
using Json = nlohmann::ordered_json;

// -0.0 would travel as "-0.0"; the receiver reads it as 0 anyway, so send the plain form.
double plain(double value) { return value == 0.0 ? 0.0 : value; }

struct Encoder {
  Json operator()(const MouseMoveInput& m) const { return Json{{"t", "mm"}, {"x", plain(m.x)}, {"y", plain(m.y)}}; }
  Json operator()(const MouseDownInput& m) const {
    return Json{{"t", "md"}, {"b", m.button}, {"x", plain(m.x)}, {"y", plain(m.y)}};
  }
  Json operator()(const MouseUpInput& m) const {
    return Json{{"t", "mu"}, {"b", m.button}, {"x", plain(m.x)}, {"y", plain(m.y)}};
  }
  Json operator()(const ScrollInput& m) const { return Json{{"t", "wh"}, {"dx", plain(m.dx)}, {"dy", plain(m.dy)}}; }
  Json operator()(const KeyDownInput& m) const { return Json{{"t", "kd"}, {"hid", m.hid}, {"r", m.repeat}}; }
  Json operator()(const KeyUpInput& m) const { return Json{{"t", "ku"}, {"hid", m.hid}}; }
  Json operator()(const ReleaseAllInput&) const { return Json{{"t", "ra"}}; }
};

struct TypeName {
  std::string_view operator()(const MouseMoveInput&) const { return "mm"; }
  std::string_view operator()(const MouseDownInput&) const { return "md"; }
  std::string_view operator()(const MouseUpInput&) const { return "mu"; }
  std::string_view operator()(const ScrollInput&) const { return "wh"; }
  std::string_view operator()(const KeyDownInput&) const { return "kd"; }
  std::string_view operator()(const KeyUpInput&) const { return "ku"; }
  std::string_view operator()(const ReleaseAllInput&) const { return "ra"; }
};

}  // namespace

std::string InputMessage::encode() const {
  // Non-finite reals would be written as null; the mappers never produce them.
  return std::visit(Encoder{}, _value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string_view InputMessage::type() const { return std::visit(TypeName{}, _value); }

bool InputMessage::isRelease() const {
  return std::holds_alternative<MouseUpInput>(_value) || std::holds_alternative<KeyUpInput>(_value) ||
         std::holds_alternative<ReleaseAllInput>(_value);
}

bool isInputRelease(std::string_view text) {
  const auto type = channelMessageType(text);
  return type == "mu" || type == "ku" || type == "ra";
}

}  // namespace quelma
