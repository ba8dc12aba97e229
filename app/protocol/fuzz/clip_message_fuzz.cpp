// Any bytes as an "input" channel message read for clipboard text: what is read as clipboard text
// travels in a message that fits, and writing it again reads back the same text.
#include "app/protocol/clip_message.h"
#include "app/protocol/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma;
  const auto text = decodeClip(fuzz::text(data, size));
  if (!text) return 0;
  fuzz::require(size <= clipMessageLimitBytes);
  fuzz::require(decodeClip(encodeClip(*text)) == *text);
  return 0;
}
