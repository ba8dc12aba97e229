// Any bytes as a received broadcast payload: the reader either gives a message that writes back to
// an object it reads again as the same message, or a drop whose text tells the payload's shape.
#include "app/protocol/fuzz/fuzz_input.h"
#include "app/protocol/json_reader.h"
#include "app/protocol/signal_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelma;
  const auto payload = parseJsonBounded(fuzz::text(data, size), JsonLimits{1 << 20});
  if (!payload) return 0;
  auto result = readSignal(*payload);
  if (auto* failure = std::get_if<SignalReadFailure>(&result)) {
    fuzz::require(!failure->text().empty());
    return 0;
  }
  const auto& message = std::get<SignalMessage>(result);
  const auto again = readSignal(signalPayload(message));
  const auto* reread = std::get_if<SignalMessage>(&again);
  fuzz::require(reread != nullptr && *reread == message);
  return 0;
}
