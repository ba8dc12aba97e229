#include "app/protocol/ping_message.h"

#include "app/protocol/channel_message.h"

namespace quelma {

std::string encodePing(std::int64_t timestampMs) {
  return nlohmann::ordered_json{{"t", "ping"}, {"ts", timestampMs}}.dump();
}

std::string encodePong(const nlohmann::json& echoedTs, bool files) {
  nlohmann::ordered_json pong;
  if (files) pong["files"] = 1;
  pong["t"] = "pong";
  pong["ts"] = echoedTs;
  return pong.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<PingProtocolMessage> decodePingMessage(std::string_view text) {
  const auto message = parseChannelMessage(text);
  if (!message) return std::nullopt;
  const auto type = message->find("t");
  if (type == message->end() || !type->is_string()) return std::nullopt;
  if (*type == "ping") {
    const auto ts = message->find("ts");
    if (ts == message->end() || ts->is_null()) return PingMessage{};
    return PingMessage{*ts};
  }
  if (*type == "pong") {
    const auto files = message->find("files");
    return PongMessage{files != message->end() && files->is_number() && *files == 1};
  }
  return std::nullopt;
}

}  // namespace quelma
