// Any bytes as a percent-encoded text and as a request target: decoding gives a text or none, and
// whatever is encoded decodes back to itself.
#include "server/fuzz/fuzz_input.h"
#include "server/src/base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma::server;
  const auto text = fuzz::text(data, size);
  for (bool plusIsSpace : {false, true}) {
    const auto decoded = percentDecode(text, plusIsSpace);
    if (decoded) fuzz::require(decoded->size() <= text.size());
  }
  const std::string encoded = percentEncode(text);
  const auto back = percentDecode(encoded, true);
  fuzz::require(back && *back == text);
  if (const auto target = parseTarget(text)) {
    for (const auto& [name, value] : target->query) {
      fuzz::require(queryValue(target->query, name).has_value());
    }
  }
  return 0;
}
