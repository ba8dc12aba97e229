#pragma once
// The one way the application reads JSON that comes from outside the process (a peer, the backend,
// a relay): never throws, refuses a text over the caller's size cap before parsing it, refuses
// nesting deeper than the depth cap while parsing (so nothing later copies, dumps or destroys a
// deep tree recursively), and takes no comments.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace quelma {

struct JsonLimits {
  std::size_t maxBytes = 0;
  int maxDepth = 64;
};

enum class JsonRefusal { none, tooLarge, tooDeep, notJson };

// "too large", "too deeply nested", "not JSON" (and "none").
std::string_view jsonRefusalText(JsonRefusal refusal);

// The parsed value, or nothing with the reason in `refusal` when one is given.
std::optional<nlohmann::json> parseJsonBounded(std::string_view text, JsonLimits limits,
                                               JsonRefusal* refusal = nullptr);

// The same for a JSON object: anything else (a list, a text, a number) is refused as notJson.
std::optional<nlohmann::json> parseJsonObjectBounded(std::string_view text, JsonLimits limits,
                                                     JsonRefusal* refusal = nullptr);

}  // namespace quelma
