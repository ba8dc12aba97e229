#include "app/protocol/clip_message.h"

#include <nlohmann/json.hpp>

#include "app/protocol/channel_message.h"

namespace quelma {

std::string encodeClip(std::string_view text) {
  // Invalid UTF-8 is replaced rather than refused: the native clipboard hands us UTF-8 already.
  nlohmann::ordered_json message{{"t", "clip"}, {"text", std::string(text)}};
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool clipFits(std::string_view text) { return encodeClip(text).size() <= clipMessageLimitBytes; }

std::optional<std::string> decodeClip(std::string_view message) {
  if (message.find("\"clip\"") == std::string_view::npos) return std::nullopt;
  const auto json = parseChannelMessage(message);
  if (!json) return std::nullopt;
  const auto type = json->find("t");
  if (type == json->end() || !type->is_string() || *type != "clip") return std::nullopt;
  const auto text = json->find("text");
  if (text == json->end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

}  // namespace quelma
