// Any bytes as an "input" channel message on the host: the only thing the application decides is
// whether it is a release, and that agrees with the message's "t".
#include "app/protocol/channel_message.h"
#include "app/protocol/fuzz/fuzz_input.h"
#include "app/protocol/input_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma;
  const auto input = fuzz::text(data, size);
  const auto type = channelMessageType(input);
  const bool release = isInputRelease(input);
  fuzz::require(release == (type == "mu" || type == "ku" || type == "ra"));
  if (type) fuzz::require(size <= channelMessageLimitBytes);
  return 0;
}
