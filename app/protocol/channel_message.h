#pragma once
// What every text message of the "input" channel shares: one JSON object whose "t" names its kind
// (input, "ping"/"pong" or "clip"). No message on that channel is larger than a clipboard message.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quelma {

inline constexpr std::size_t channelMessageLimitBytes = 131072;

// The message as a JSON object, or nothing when it is larger than the limit, deeper than the
// shared depth cap, not JSON or not an object.
std::optional<nlohmann::json> parseChannelMessage(std::string_view text);

// Its "t", or nothing when the text is not such an object or "t" is not a string.
std::optional<std::string> channelMessageType(std::string_view text);

}  // namespace quelma
