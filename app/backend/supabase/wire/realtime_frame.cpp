#include "app/backend/supabase/wire/realtime_frame.h"

#include "app/protocol/json_reader.h"

namespace quelma::supabase {

namespace {

std::optional<std::string> textAt(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

nlohmann::json objectAt(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nlohmann::json::object();
  const auto found = object.find(key);
  if (found == object.end() || !found->is_object()) return nlohmann::json::object();
  return *found;
}

std::optional<std::int64_t> integerAt(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  // Unsigned values past the signed range are no subscription id.
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return found->get<std::int64_t>();
}

}  // namespace

std::optional<RealtimeFrame> readRealtimeFrame(std::string_view text) {
  auto message = parseJsonObjectBounded(text, JsonLimits{realtimeFrameLimitBytes});
  if (!message) return std::nullopt;
  auto topic = textAt(*message, "topic");
  auto event = textAt(*message, "event");
  if (!topic || !event) return std::nullopt;
  RealtimeFrame frame;
  frame.topic = std::move(*topic);
  frame.event = std::move(*event);
  if (auto payload = message->find("payload"); payload != message->end() && payload->is_object()) {
    frame.payload = std::move(*payload);
  }
  frame.ref = textAt(*message, "ref");
  return frame;
}

JoinReply readJoinReply(const nlohmann::json& payload) {
  JoinReply reply;
  reply.status = textAt(payload, "status");
  const nlohmann::json response = objectAt(payload, "response");
  reply.reason = textAt(response, "reason").value_or("");
  const auto changes = response.find("postgres_changes");
  if (changes != response.end() && changes->is_array()) {
    for (const auto& entry : *changes) {
      reply.postgresChanges.push_back({textAt(entry, "event"), textAt(entry, "schema"), textAt(entry, "table"),
                                       textAt(entry, "filter"), integerAt(entry, "id")});
    }
  }
  return reply;
}

RowChange readRowChange(const nlohmann::json& payload) {
  RowChange change;
  change.data = objectAt(payload, "data");
  change.type = textAt(change.data, "type");
  change.table = textAt(change.data, "table");
  if (payload.is_object()) {
    if (const auto ids = payload.find("ids"); ids != payload.end() && ids->is_array()) {
      change.ids.emplace();
      for (const auto& id : *ids) {
        if (id.is_number_integer() &&
            !(id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
          change.ids->push_back(id.get<std::int64_t>());
        }
      }
    }
  }
  return change;
}

}  // namespace quelma::supabase
