#include "server/src/realtime/protocol.h"

#include "server/src/base/json_limits.h"

#include <algorithm>

namespace quelma::server {

using nlohmann::json;

namespace {

std::optional<std::string> refField(const json& object, const char* key, bool* ok) {
  if (!object.contains(key)) return std::nullopt;
  const json& value = object[key];
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  *ok = false;
  return std::nullopt;
}

bool flag(const json& object, const char* key, bool fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  const json& value = object[key];
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    if (value == "true") return true;
    if (value == "false") return false;
  }
  return fallback;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

std::variant<Envelope, std::string> parseEnvelope(std::string_view text, std::size_t maxBytes) {
  JsonRefusal refusal = JsonRefusal::none;
  const JsonLimits limits{maxBytes};
  const json parsed = parseJson(text, limits, &refusal);
  if (refusal == JsonRefusal::tooDeep) {
    return "malformed message: nested deeper than " + std::to_string(limits.maxDepth) + " levels";
  }
  if (refusal == JsonRefusal::tooLarge) return std::string("malformed message: too large");
  if (parsed.is_discarded()) return std::string("malformed message: not JSON");
  if (!parsed.is_object()) {
    return std::string("malformed message: expected a JSON object (serializer 1.0.0)");
  }
  for (const char* key : {"topic", "event", "payload", "ref"}) {
    if (!parsed.contains(key)) return "malformed message: missing \"" + std::string(key) + "\"";
  }
  if (!parsed["topic"].is_string() || !parsed["event"].is_string()) {
    return std::string("malformed message: topic and event must be texts");
  }
  if (!parsed["payload"].is_object()) {
    return std::string("malformed message: payload must be an object");
  }
  Envelope envelope;
  bool ok = true;
  envelope.topic = parsed["topic"].get<std::string>();
  envelope.event = parsed["event"].get<std::string>();
  envelope.payload = parsed["payload"];
  envelope.ref = refField(parsed, "ref", &ok);
  envelope.joinRef = refField(parsed, "join_ref", &ok);
  if (!ok) return std::string("malformed message: ref and join_ref must be texts or null");
  return envelope;
}

std::string encodeMessageRaw(std::string_view topic, std::string_view event, std::string_view payloadJson,
                             const std::optional<std::string>& ref) {
  std::string out;
  out.reserve(payloadJson.size() + topic.size() + event.size() + 64);
  out += "{\"topic\":";
  out += json(topic).dump(-1, ' ', false, json::error_handler_t::replace);
  out += ",\"event\":";
  out += json(event).dump(-1, ' ', false, json::error_handler_t::replace);
  out += ",\"payload\":";
  out += payloadJson;
  out += ",\"ref\":";
  out += ref ? json(*ref).dump(-1, ' ', false, json::error_handler_t::replace) : "null";
  out += "}";
  return out;
}

std::string encodeMessage(std::string_view topic, std::string_view event, const json& payload,
                          const std::optional<std::string>& ref) {
  return encodeMessageRaw(topic, event, payload.dump(-1, ' ', false, json::error_handler_t::replace), ref);
}

json okReply(json response) { return {{"status", "ok"}, {"response", std::move(response)}}; }

json errorReply(const std::string& reason) { return {{"status", "error"}, {"response", {{"reason", reason}}}}; }

JoinConfig parseJoinPayload(const json& payload, std::size_t maxChanges) {
  JoinConfig config;
  const json config_ = payload.contains("config") && payload["config"].is_object() ? payload["config"] : json::object();
  if (config_.contains("broadcast") && config_["broadcast"].is_object()) {
    config.broadcastSelf = flag(config_["broadcast"], "self", false);
    config.broadcastAck = flag(config_["broadcast"], "ack", false);
  }
  if (config_.contains("presence") && config_["presence"].is_object()) {
    config.presenceEnabled = flag(config_["presence"], "enabled", false);
  }
  config.isPrivate = flag(config_, "private", false);
  const auto changes = config_.find("postgres_changes");
  if (changes != config_.end() && !changes->is_null()) {
    if (!changes->is_array()) {
      config.error = "invalid postgres_changes: expected a list of entries";
      return config;
    }
    if (changes->size() > maxChanges) {
      config.error = "invalid postgres_changes: more than " + std::to_string(maxChanges) + " entries";
      return config;
    }
    for (const auto& item : *changes) {
      if (!item.is_object()) {
        config.error = "invalid postgres_changes: each entry must be an object";
        return config;
      }
      // A member of the wrong type is refused rather than guessed at.
      for (const char* key : {"event", "schema", "table", "filter"}) {
        const auto member = item.find(key);
        if (member != item.end() && !member->is_null() && !member->is_string()) {
          config.error = "invalid postgres_changes: `" + std::string(key) + "` must be a text";
          return config;
        }
      }
      auto textOf = [&](const char* key) -> std::optional<std::string> {
        const auto member = item.find(key);
        if (member == item.end() || !member->is_string()) return std::nullopt;
        return member->get<std::string>();
      };
      ChangeEntry entry;
      entry.original = item;
      const std::string event = upper(textOf("event").value_or("*"));
      entry.event = event == "INSERT" || event == "UPDATE" || event == "DELETE" ? event : "*";
      const auto table = textOf("table");
      entry.table = table.value_or("");
      entry.schema = textOf("schema").value_or(table ? "public" : "");
      if (const auto filter = textOf("filter")) {
        // A blank filter means no filter.
        if (filter->find_first_not_of(" \t") != std::string::npos) entry.filter = *filter;
      }
      entry.id = subscriptionId(entry);
      config.changes.push_back(std::move(entry));
    }
  }
  for (const char* key : {"access_token", "user_token"}) {
    if (payload.contains(key) && payload[key].is_string()) {
      const std::string token = payload[key].get<std::string>();
      if (!token.empty() && token.rfind("sb_", 0) != 0) config.accessToken = token;
      break;
    }
  }
  return config;
}

std::variant<ChangeFilter, std::string> parseChangeFilter(const std::string& text) {
  const auto equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    return "Error parsing `filter` params: expected <column>=eq.<value> in " + text;
  }
  ChangeFilter filter;
  filter.column = text.substr(0, equals);
  const std::string rest = text.substr(equals + 1);
  const auto dot = rest.find('.');
  if (dot == std::string::npos) {
    return "Error parsing `filter` params: expected <column>=eq.<value> in " + text;
  }
  const std::string op = rest.substr(0, dot);
  if (op != "eq") {
    return "Error parsing `filter` params: only the eq operator is supported here, not " + op;
  }
  filter.value = rest.substr(dot + 1);
  return filter;
}

std::int64_t subscriptionId(const ChangeEntry& entry) {
  // FNV-1a, folded to 27 bits like the hosted service's ids.
  std::uint64_t hash = 1469598103934665603ULL;
  const std::string key =
      entry.event + "\x1f" + entry.schema + "\x1f" + entry.table + "\x1f" + entry.filter.value_or("");
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return static_cast<std::int64_t>((hash ^ (hash >> 27) ^ (hash >> 54)) & 0x7FFFFFF);
}

json systemPayload(const std::string& extension, const std::string& status, const std::string& message,
                   const std::string& channel) {
  return {{"extension", extension}, {"status", status}, {"message", message}, {"channel", channel}};
}

}  // namespace quelma::server
