// Any bytes as a monitor message: what decodes is within every bound, encodes again and reads back
// the same; nothing is taken for both kinds.
#include "app/protocol/fuzz/fuzz_input.h"
#include "app/protocol/monitors_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma;
  const auto input = fuzz::text(data, size);
  const auto monitors = decodeMonitors(input);
  const auto pick = decodeMonitorPick(input);
  fuzz::require(!(monitors && pick));
  if (monitors) {
    fuzz::require(monitorsMessageValid(*monitors));
    // Names that were not valid UTF-8 cannot have parsed; the round trip is exact.
    fuzz::require(decodeMonitors(encodeMonitors(*monitors)) == *monitors);
  }
  if (pick) {
    fuzz::require(isMonitorPickText(input));
    if (const auto* index = std::get_if<std::size_t>(&pick->choice)) fuzz::require(*index < monitorsLimit);
    fuzz::require(decodeMonitorPick(encodeMonitorPick(*pick)) == *pick);
  }
  return 0;
}
