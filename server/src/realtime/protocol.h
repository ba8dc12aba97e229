#pragma once
// The channel protocol's frames: reading a client's messages and writing replies.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelma::server {

// One message of the channel protocol (serializer 1.0.0: a JSON object per text frame).
struct Envelope {
  std::string topic;
  std::string event;
  nlohmann::json payload;
  std::optional<std::string> ref;
  std::optional<std::string> joinRef;
};

// The envelope, or the reason it is not one (not JSON, nested too deeply, larger than `maxBytes`).
std::variant<Envelope, std::string> parseEnvelope(std::string_view text, std::size_t maxBytes = 1024 * 1024);

// A server message; 1.0.0 never carries join_ref. A missing ref is written as null.
std::string encodeMessage(std::string_view topic, std::string_view event, const nlohmann::json& payload,
                          const std::optional<std::string>& ref);
// The same with an already serialised payload (fan-out serialises it once).
std::string encodeMessageRaw(std::string_view topic, std::string_view event, std::string_view payloadJson,
                             const std::optional<std::string>& ref);

nlohmann::json okReply(nlohmann::json response = nlohmann::json::object());
nlohmann::json errorReply(const std::string& reason);

// One postgres_changes entry of a join, as the client sent it plus what the server makes of it.
struct ChangeEntry {
  nlohmann::json original;  // echoed back verbatim, with "id" added
  std::string event;        // INSERT, UPDATE, DELETE or *
  std::string schema;
  std::string table;
  std::optional<std::string> filter;
  std::int64_t id = 0;
};

struct JoinConfig {
  bool broadcastSelf = false;
  bool broadcastAck = false;
  bool presenceEnabled = false;
  bool isPrivate = false;
  std::vector<ChangeEntry> changes;
  std::optional<std::string> accessToken;  // a user token; "sb_…" keys are left out
  std::string error;                       // set when the join must be refused
};

// Reads a phx_join payload; booleans may also be the texts "true" and "false". Row-change entries
// that are not objects of texts, or more than `maxChanges` of them, set `error`.
JoinConfig parseJoinPayload(const nlohmann::json& payload, std::size_t maxChanges = 100);

// A row-change filter "<column>=eq.<value>"; the value is everything after "eq.".
struct ChangeFilter {
  std::string column;
  std::string value;
};
// The filter, or the reason it cannot be used.
std::variant<ChangeFilter, std::string> parseChangeFilter(const std::string& text);

// Equal entries get equal ids (on every connection), so a client can match them up.
std::int64_t subscriptionId(const ChangeEntry& entry);

// The system message pushed on a channel.
nlohmann::json systemPayload(const std::string& extension, const std::string& status, const std::string& message,
                             const std::string& channel);

inline constexpr std::string_view topicPrefix = "realtime:";

}  // namespace quelma::server
