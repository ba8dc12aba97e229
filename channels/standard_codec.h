#pragma once

// The compact binary encoding of channel values, and of method calls and their reply envelopes.
//
// Layout: one type byte per value, then its body, little-endian throughout.
//   0 null, 1 true, 2 false          no body
//   3 int32, 4 int64, 6 float64      4, 8 and 8 bytes, unpadded
//   7 string (UTF-8), 8 uint8 list   size, then the bytes
//   9 int32 list, 10 int64 list,     size, zero padding up to a multiple of the element size
//   11 float64 list                  (counted from the start of the buffer), then the elements
//   12 list                          size, then each value
//   13 map                           size, then key and value for each entry
// A size is one byte below 254, or 254 and a uint16, or 255 and a uint32.
//
// Decoding takes bytes from anywhere: every failure (truncation, unknown type byte, a size beyond
// the bytes left, trailing bytes, nesting deeper than kMaxDepth, a repeated map key) comes back as
// a CodecError, never as an exception, an over-read or an allocation larger than the input allows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "channels/encodable_value.h"
#include "channels/method_call.h"

namespace quelma::channels {

struct CodecError {
  std::string reason;
  size_t offset = 0;  // where in the buffer the problem was found

  friend bool operator==(const CodecError&, const CodecError&) = default;
};

// A value, or the reason there is none.
template <typename T>
class CodecResult {
public:
  CodecResult(T value) : _state(std::in_place_index<0>, std::move(value)) {}
  CodecResult(CodecError error) : _state(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return _state.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the value of a failed result (or the error of a good one) throws
  // std::bad_variant_access: that is a programming error, not bad input.
  const T& value() const& { return std::get<0>(_state); }
  T& value() & { return std::get<0>(_state); }
  T&& value() && { return std::get<0>(std::move(_state)); }
  const CodecError& error() const { return std::get<1>(_state); }

  const T* operator->() const { return &value(); }
  const T& operator*() const& { return value(); }

private:
  std::variant<T, CodecError> _state;
};

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

class StandardMessageCodec {
public:
  // Lists and maps nested deeper than this are refused both ways, so decoding never recurses
  // without bound and everything that encodes also decodes.
  static constexpr int kMaxDepth = 64;

  CodecResult<Bytes> encode(const EncodableValue& value) const;
  // Exactly one value filling the whole buffer.
  CodecResult<EncodableValue> decode(ByteView bytes) const;

  // Building blocks for framed encodings: append one value to a buffer that may already hold
  // bytes (padding is counted from the buffer's start), and read one value at `offset`, moving it
  // past the value.
  std::optional<CodecError> encodeInto(Bytes& buffer, const EncodableValue& value) const;
  CodecResult<EncodableValue> decodeAt(ByteView bytes, size_t& offset) const;
};

// Method calls are the method name (a string value) followed by the argument value. A reply
// envelope is the byte 0 and the result value, or the byte 1, the code and message (string values)
// and the details value (null when there are none).
class StandardMethodCodec {
public:
  CodecResult<Bytes> encodeMethodCall(const MethodCall& call) const;
  CodecResult<MethodCall> decodeMethodCall(ByteView bytes) const;

  CodecResult<Bytes> encodeSuccessEnvelope(const EncodableValue& result = EncodableValue()) const;
  CodecResult<Bytes> encodeErrorEnvelope(const std::string& code, const std::string& message,
                                         const std::optional<EncodableValue>& details = std::nullopt) const;
  CodecResult<MethodEnvelope> decodeEnvelope(ByteView bytes) const;

  const StandardMessageCodec& messageCodec() const { return _messages; }

private:
  StandardMessageCodec _messages;
};

}  // namespace quelma::channels
