#include "app/protocol/signal_message.h"

#include "app/base/overloaded.h"
#include "app/common/text.h"

namespace quelma {

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> cleanedMember(const nlohmann::json& object, const char* key, std::size_t limit) {
  const auto* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return cleanLabel(value->get_ref<const std::string&>(), limit);
}

std::string typeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "Null";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "int";
    case nlohmann::json::value_t::number_float: return "double";
    case nlohmann::json::value_t::string: return "String";
    case nlohmann::json::value_t::binary: return "Uint8List";
    default: return "Object";
  }
}

std::string shapeOf(const nlohmann::json& value, int depth) {
  if (value.is_array()) return "List(" + std::to_string(value.size()) + ")";
  if (!value.is_object()) return typeName(value);
  if (depth > 1) return "Map(" + std::to_string(value.size()) + ")";
  std::string text = "{";
  bool first = true;
  for (const auto& [key, inner] : value.items()) {
    if (!first) text += ", ";
    first = false;
    text += key + ": " + shapeOf(inner, depth + 1);
  }
  return text + "}";
}

}  // namespace

std::string_view signalType(const SignalMessage& message) {
  return std::visit(Overloaded{[](const ReadySignal&) { return std::string_view("ready"); },
                               [](const OfferSignal&) { return std::string_view("offer"); },
                               [](const AnswerSignal&) { return std::string_view("answer"); },
                               [](const IceSignal&) { return std::string_view("ice"); },
                               [](const ByeSignal&) { return std::string_view("bye"); }},
                    message);
}

nlohmann::json signalToJson(const SignalMessage& message) {
  nlohmann::json object = nlohmann::json::object();
  object["type"] = std::string(signalType(message));
  std::visit(Overloaded{[](const ReadySignal&) {},
                        [&](const OfferSignal& offer) {
                          object["sdp"] = offer.sdp;
                          if (offer.platform) object["platform"] = *offer.platform;
                          if (offer.name) object["name"] = *offer.name;
                        },
                        [&](const AnswerSignal& answer) { object["sdp"] = answer.sdp; },
                        [&](const IceSignal& ice) {
                          object["candidate"] = ice.candidate;
                          object["sdpMid"] = ice.sdpMid ? nlohmann::json(*ice.sdpMid) : nlohmann::json();
                          object["sdpMLineIndex"] =
                              ice.sdpMLineIndex ? nlohmann::json(*ice.sdpMLineIndex) : nlohmann::json();
                        },
                        [&](const ByeSignal& bye) { object["reason"] = bye.reason; }},
             message);
  return object;
}

std::optional<SignalMessage> signalFromJson(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto* type = member(object, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const std::string& kind = type->get_ref<const std::string&>();
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  };
  if (kind == "ready") return ReadySignal{};
  if (kind == "offer") {
    const auto sdp = text("sdp");
    if (!sdp) return std::nullopt;
    return OfferSignal{*sdp, cleanedMember(object, "platform", 32), cleanedMember(object, "name", 64)};
  }
  if (kind == "answer") {
    const auto sdp = text("sdp");
    if (!sdp) return std::nullopt;
    return AnswerSignal{*sdp};
  }
  if (kind == "ice") {
    const auto candidate = text("candidate");
    if (!candidate) return std::nullopt;
    IceSignal ice{*candidate, std::nullopt, std::nullopt};
    if (const auto* mid = member(object, "sdpMid"); mid && !mid->is_null()) {
      if (!mid->is_string()) return std::nullopt;
      ice.sdpMid = mid->get<std::string>();
    }
    if (const auto* index = member(object, "sdpMLineIndex"); index && !index->is_null()) {
      if (!index->is_number_integer()) return std::nullopt;
      ice.sdpMLineIndex = index->get<std::int64_t>();
    }
    return ice;
  }
  if (kind == "bye") {
    const auto reason = text("reason");
    if (!reason) return std::nullopt;
    return ByeSignal{*reason};
  }
  return std::nullopt;
}

nlohmann::json signalPayload(const SignalMessage& message) {
  nlohmann::json payload = nlohmann::json::object();
  payload["signal"] = signalToJson(message);
  return payload;
}

std::string_view signalDropCauseText(SignalDropCause cause) {
  switch (cause) {
    case SignalDropCause::noEnvelope: return "no envelope";
    case SignalDropCause::envelopeNotAnObject: return "the envelope is not an object";
    case SignalDropCause::unusableMessage: return "the envelope holds no message this build can use";
  }
  return "no envelope";
}

std::string SignalReadFailure::text() const { return std::string(signalDropCauseText(cause)) + "; shape " + shape; }

std::variant<SignalMessage, SignalReadFailure> readSignal(const nlohmann::json& payload) {
  const nlohmann::json* envelope = nullptr;
  if (payload.is_object()) {
    if (const auto* direct = member(payload, "signal")) {
      envelope = direct;
    } else if (const auto* inner = member(payload, "payload"); inner && inner->is_object()) {
      envelope = member(*inner, "signal");
    }
  }
  if (!envelope) return SignalReadFailure{SignalDropCause::noEnvelope, payloadShape(payload)};
  if (!envelope->is_object()) return SignalReadFailure{SignalDropCause::envelopeNotAnObject, payloadShape(payload)};
  auto message = signalFromJson(*envelope);
  if (!message) return SignalReadFailure{SignalDropCause::unusableMessage, payloadShape(payload)};
  return std::move(*message);
}

std::string payloadShape(const nlohmann::json& payload) { return shapeOf(payload, 0); }

}  // namespace quelma
