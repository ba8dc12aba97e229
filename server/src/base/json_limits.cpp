#include "server/src/base/json_limits.h"

namespace quelma::server {

bool nestingWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

nlohmann::json parseJson(std::string_view text, const JsonLimits& limits, JsonRefusal* refusal) {
  auto refuse = [&](JsonRefusal why) {
    if (refusal) *refusal = why;
    return nlohmann::json(nlohmann::json::value_t::discarded);
  };
  if (text.size() > limits.maxBytes) return refuse(JsonRefusal::tooLarge);
  if (!nestingWithin(text, limits.maxDepth)) return refuse(JsonRefusal::tooDeep);
  try {
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return refuse(JsonRefusal::malformed);
    if (refusal) *refusal = JsonRefusal::none;
    return parsed;
  } catch (const std::exception&) {
    // Only allocation failures remain once parse errors do not throw.
    return refuse(JsonRefusal::malformed);
  }
}

}  // namespace quelma::server
