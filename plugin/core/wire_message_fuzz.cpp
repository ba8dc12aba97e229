// libFuzzer target: any bytes through the wire decoder. It must never crash, never throw, and
// every accepted message must hold values the injector can rely on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plugin/core/wire_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quelma::plugin::WireMessage;
  using quelma::plugin::WireReject;
  using quelma::plugin::WireType;
  WireMessage message;
  WireReject reject = WireReject::unknownType;
  const bool accepted = quelma::plugin::decodeWire(reinterpret_cast<const char*>(data), size, message, &reject);
  if (accepted != (reject == WireReject::none)) std::abort();
  if (!accepted) return 0;
  const bool positioned =
      message.type == WireType::move || message.type == WireType::buttonDown || message.type == WireType::buttonUp;
  if (positioned && !(message.x >= 0 && message.x <= 1 && message.y >= 0 && message.y <= 1)) {
    std::abort();
  }
  if (message.button < 0 || message.button > 2) std::abort();
  if (message.type == WireType::wheel && !(std::isfinite(message.dx) && std::isfinite(message.dy))) {
    std::abort();
  }
  return 0;
}
