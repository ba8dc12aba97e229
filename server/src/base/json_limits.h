#pragma once
// The one bounded reader for JSON from outside the process: size and depth checked first.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace quelma::server {

// Bounds for JSON that comes from outside the process. The depth limit keeps every later step
// (copies, dumps, destruction) far from the stack's end; the size limit bounds the work.
struct JsonLimits {
  std::size_t maxBytes = 1024 * 1024;
  int maxDepth = 64;
};

enum class JsonRefusal { none, tooLarge, tooDeep, malformed };

// Parses `text` within `limits`: a discarded value (is_discarded()) when it is refused, with the
// reason in `refusal` when asked for. The nesting is checked before the parser builds anything.
// Never throws.
nlohmann::json parseJson(std::string_view text, const JsonLimits& limits = {}, JsonRefusal* refusal = nullptr);

// True when no array or object in `text` is nested deeper than `maxDepth` (text within strings
// is skipped). Malformed text may pass: the parser refuses it.
bool nestingWithin(std::string_view text, int maxDepth);

}  // namespace quelma::server
