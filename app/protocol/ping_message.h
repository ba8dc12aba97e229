#pragma once
// The ping and pong of the "input" channel: the controller's one ping {"t":"ping","ts":…} and the
// host's answer {"files":1,"t":"pong","ts":…} that echoes the ping's stamp as received and says
// (with "files") that the host takes files.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quelma {

struct PingMessage {
  // The stamp exactly as received; nothing when it is missing or null (such a ping gets no pong).
  std::optional<nlohmann::json> ts;
  friend bool operator==(const PingMessage&, const PingMessage&) = default;
};

struct PongMessage {
  bool files = false;  // "files" is the number 1
  friend bool operator==(const PongMessage&, const PongMessage&) = default;
};

using PingProtocolMessage = std::variant<PingMessage, PongMessage>;

std::string encodePing(std::int64_t timestampMs);
std::string encodePong(const nlohmann::json& echoedTs, bool files);
// A ping or a pong, or nothing for any other text (not JSON, not an object, another "t").
std::optional<PingProtocolMessage> decodePingMessage(std::string_view text);

}  // namespace quelma
