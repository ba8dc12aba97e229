#include "app/protocol/json_reader.h"

namespace quelma {

std::string_view jsonRefusalText(JsonRefusal refusal) {
  switch (refusal) {
    case JsonRefusal::none: return "none";
    case JsonRefusal::tooLarge: return "too large";
    case JsonRefusal::tooDeep: return "too deeply nested";
    case JsonRefusal::notJson: return "not JSON";
  }
  return "not JSON";
}

std::optional<nlohmann::json> parseJsonBounded(std::string_view text, JsonLimits limits, JsonRefusal* refusal) {
  const auto refuse = [&](JsonRefusal why) -> std::optional<nlohmann::json> {
    if (refusal != nullptr) *refusal = why;
    return std::nullopt;
  };
  if (refusal != nullptr) *refusal = JsonRefusal::none;
  if (text.size() > limits.maxBytes) return refuse(JsonRefusal::tooLarge);
  bool tooDeep = false;
  // `depth` counts the containers around the one that starts, so a top-level object starts at 0.
  const nlohmann::json::parser_callback_t callback = [&tooDeep, maxDepth = limits.maxDepth](
                                                         int depth, nlohmann::json::parse_event_t event,
                                                         nlohmann::json&) {
    if (event != nlohmann::json::parse_event_t::object_start && event != nlohmann::json::parse_event_t::array_start) {
      return !tooDeep;
    }
    if (depth >= maxDepth) tooDeep = true;
    // Once too deep, everything after is discarded: the parse still walks the (size-capped) rest
    // of the text, but keeps none of it.
    return !tooDeep;
  };
  nlohmann::json parsed =
      nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (tooDeep) return refuse(JsonRefusal::tooDeep);
  if (parsed.is_discarded()) return refuse(JsonRefusal::notJson);
  return parsed;
}

std::optional<nlohmann::json> parseJsonObjectBounded(std::string_view text, JsonLimits limits, JsonRefusal* refusal) {
  auto parsed = parseJsonBounded(text, limits, refusal);
  if (parsed && !parsed->is_object()) {
    if (refusal != nullptr) *refusal = JsonRefusal::notJson;
    return std::nullopt;
  }
  return parsed;
}

}  // namespace quelma
