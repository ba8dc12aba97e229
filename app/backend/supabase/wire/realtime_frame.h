#pragma once
// The realtime service's frames as the client reads them: {"topic", "event", "payload", "ref"}, and
// the two payloads the client itself interprets (a join's reply and a row change). Every member is
// read with a type check; a member of the wrong type counts as absent.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelma::supabase {

// Frames carry one message, a row or a broadcast; anything larger is refused unread.
inline constexpr std::size_t realtimeFrameLimitBytes = 1024 * 1024;

struct RealtimeFrame {
  std::string topic;
  std::string event;
  nlohmann::json payload = nlohmann::json::object();  // always an object (anything else reads as {})
  std::optional<std::string> ref;
};

// Nothing when the text is not a JSON object (or too large or deep) or lacks a text topic and event.
std::optional<RealtimeFrame> readRealtimeFrame(std::string_view text);

struct JoinReply {
  std::optional<std::string> status;
  std::string reason;  // the response's "reason" text, empty when there is none
  struct RowBinding {
    std::optional<std::string> event;
    std::optional<std::string> schema;
    std::optional<std::string> table;
    std::optional<std::string> filter;
    std::optional<std::int64_t> id;
  };
  std::vector<RowBinding> postgresChanges;  // the response's "postgres_changes" list, when it is one
};
JoinReply readJoinReply(const nlohmann::json& payload);

struct RowChange {
  nlohmann::json data = nlohmann::json::object();  // the payload's "data" object
  std::optional<std::string> type;                 // "INSERT", "UPDATE", "DELETE"
  std::optional<std::string> table;
  std::optional<std::vector<std::int64_t>> ids;  // the subscription ids, when "ids" is a list
};
RowChange readRowChange(const nlohmann::json& payload);

}  // namespace quelma::supabase
