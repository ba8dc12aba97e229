#include "app/protocol/channel_message.h"

#include "app/protocol/json_reader.h"

namespace quelma {

std::optional<nlohmann::json> parseChannelMessage(std::string_view text) {
  return parseJsonObjectBounded(text, JsonLimits{channelMessageLimitBytes});
}

std::optional<std::string> channelMessageType(std::string_view text) {
  const auto message = parseChannelMessage(text);
  if (!message) return std::nullopt;
  const auto type = message->find("t");
  if (type == message->end() || !type->is_string()) return std::nullopt;
  return type->get<std::string>();
}

}  // namespace quelma
