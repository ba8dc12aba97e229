// Arbitrary bytes as a value, a method call and a reply envelope: decoding must fail cleanly or
// give something that encodes and decodes back to an equal value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "channels/standard_codec.h"

using namespace quelma::channels;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void fuzzValue(ByteView bytes) {
  const StandardMessageCodec codec;
  auto decoded = codec.decode(bytes);
  if (!decoded) return;
  auto encoded = codec.encode(decoded.value());
  check(encoded.ok());
  auto again = codec.decode(encoded.value());
  check(again.ok() && again.value() == decoded.value());
}

void fuzzCall(ByteView bytes) {
  const StandardMethodCodec codec;
  auto decoded = codec.decodeMethodCall(bytes);
  if (!decoded) return;
  auto encoded = codec.encodeMethodCall(decoded.value());
  check(encoded.ok());
  auto again = codec.decodeMethodCall(encoded.value());
  check(again.ok() && again.value() == decoded.value());
}

void fuzzEnvelope(ByteView bytes) {
  const StandardMethodCodec codec;
  auto decoded = codec.decodeEnvelope(bytes);
  if (!decoded) return;
  CodecResult<Bytes> encoded = Bytes{};
  if (const auto* success = std::get_if<MethodSuccess>(&decoded.value())) {
    encoded = codec.encodeSuccessEnvelope(success->value);
  } else {
    const auto& error = std::get<MethodError>(decoded.value());
    encoded = codec.encodeErrorEnvelope(error.code, error.message, error.details);
  }
  check(encoded.ok());
  auto again = codec.decodeEnvelope(encoded.value());
  check(again.ok() && again.value() == decoded.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView bytes(data, size);
  fuzzValue(bytes);
  fuzzCall(bytes);
  fuzzEnvelope(bytes);
  return 0;
}
