// Any bytes as a JSON request body: the bounded reader refuses what is too large, too deep or not
// JSON, and what it accepts is written and read back as the same value.
#include "server/fuzz/fuzz_input.h"
#include "server/src/base/json_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma::server;
  const auto text = fuzz::text(data, size);
  JsonRefusal refusal = JsonRefusal::none;
  const auto value = parseJson(text, {64 * 1024, 16}, &refusal);
  fuzz::require(value.is_discarded() == (refusal != JsonRefusal::none));
  if (!nestingWithin(text, 16)) fuzz::require(refusal == JsonRefusal::tooDeep || refusal == JsonRefusal::tooLarge);
  if (value.is_discarded()) return 0;
  const std::string written = value.dump();
  const auto again = parseJson(written, {1 << 20, 16});
  fuzz::require(!again.is_discarded());
  // NaN cannot arise from JSON text, so equality is exact.
  fuzz::require(again == value);
  return 0;
}
