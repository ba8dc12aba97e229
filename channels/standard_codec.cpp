#include "channels/standard_codec.h"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace quelma::channels {
namespace {

enum TypeByte : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
};

constexpr uint8_t kEnvelopeSuccess = 0;
constexpr uint8_t kEnvelopeError = 1;

// The unsigned integer of the same width, for byte-order work on any scalar.
template <typename T>
using BitsOf = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;

// ---- writing ----

class Writer {
public:
  explicit Writer(Bytes& out) : _out(out) {}

  void byte(uint8_t value) { _out.push_back(value); }

  template <typename T>
  void scalar(T value) {
    auto bits = std::bit_cast<BitsOf<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) _out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }

  // False when the size does not fit the widest size form.
  bool size(size_t value) {
    if (value < 254) {
      byte(static_cast<uint8_t>(value));
    } else if (value <= std::numeric_limits<uint16_t>::max()) {
      byte(254);
      auto small = static_cast<uint16_t>(value);
      byte(static_cast<uint8_t>(small));
      byte(static_cast<uint8_t>(small >> 8));
    } else if (value <= std::numeric_limits<uint32_t>::max()) {
      byte(255);
      scalar(static_cast<uint32_t>(value));
    } else {
      return false;
    }
    return true;
  }

  void padTo(size_t alignment) {
    while (_out.size() % alignment != 0) _out.push_back(0);
  }

  template <typename T>
  void elements(const std::vector<T>& values) {
    if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
      const auto* first = reinterpret_cast<const uint8_t*>(values.data());
      _out.insert(_out.end(), first, first + values.size() * sizeof(T));
    } else {
      for (T value : values) scalar(value);
    }
  }

  void text(const std::string& value) { _out.insert(_out.end(), value.begin(), value.end()); }

  size_t offset() const { return _out.size(); }

private:
  Bytes& _out;
};

struct EncodeVisitor {
  Writer& writer;
  int depth;

  std::optional<CodecError> tooLarge(size_t count) const {
    return CodecError{"size " + std::to_string(count) + " does not fit the size form", writer.offset()};
  }

  std::optional<CodecError> operator()(const std::monostate&) const {
    writer.byte(kNull);
    return std::nullopt;
  }
  std::optional<CodecError> operator()(bool value) const {
    writer.byte(value ? kTrue : kFalse);
    return std::nullopt;
  }
  std::optional<CodecError> operator()(int32_t value) const {
    writer.byte(kInt32);
    writer.scalar(static_cast<uint32_t>(value));
    return std::nullopt;
  }
  std::optional<CodecError> operator()(int64_t value) const {
    writer.byte(kInt64);
    writer.scalar(static_cast<uint64_t>(value));
    return std::nullopt;
  }
  std::optional<CodecError> operator()(double value) const {
    writer.byte(kFloat64);
    writer.scalar(value);
    return std::nullopt;
  }
  std::optional<CodecError> operator()(const std::string& value) const {
    writer.byte(kString);
    if (!writer.size(value.size())) return tooLarge(value.size());
    writer.text(value);
    return std::nullopt;
  }
  template <typename T>
  std::optional<CodecError> typedList(uint8_t type, const std::vector<T>& values) const {
    writer.byte(type);
    if (!writer.size(values.size())) return tooLarge(values.size());
    writer.padTo(sizeof(T));
    writer.elements(values);
    return std::nullopt;
  }
  std::optional<CodecError> operator()(const std::vector<uint8_t>& values) const {
    return typedList(kUint8List, values);
  }
  std::optional<CodecError> operator()(const std::vector<int32_t>& values) const {
    return typedList(kInt32List, values);
  }
  std::optional<CodecError> operator()(const std::vector<int64_t>& values) const {
    return typedList(kInt64List, values);
  }
  std::optional<CodecError> operator()(const std::vector<double>& values) const {
    return typedList(kFloat64List, values);
  }
  std::optional<CodecError> container(uint8_t type, size_t count) const {
    if (depth >= StandardMessageCodec::kMaxDepth) {
      return CodecError{"nesting deeper than " + std::to_string(StandardMessageCodec::kMaxDepth), writer.offset()};
    }
    writer.byte(type);
    if (!writer.size(count)) return tooLarge(count);
    return std::nullopt;
  }
  std::optional<CodecError> operator()(const EncodableList& values) const {
    if (auto error = container(kList, values.size())) return error;
    for (const auto& value : values) {
      if (auto error = std::visit(EncodeVisitor{writer, depth + 1}, static_cast<const EncodableVariant&>(value))) {
        return error;
      }
    }
    return std::nullopt;
  }
  std::optional<CodecError> operator()(const EncodableMap& entries) const {
    if (auto error = container(kMap, entries.size())) return error;
    for (const auto& [key, value] : entries) {
      if (auto error = std::visit(EncodeVisitor{writer, depth + 1}, static_cast<const EncodableVariant&>(key))) {
        return error;
      }
      if (auto error = std::visit(EncodeVisitor{writer, depth + 1}, static_cast<const EncodableVariant&>(value))) {
        return error;
      }
    }
    return std::nullopt;
  }
};

std::optional<CodecError> writeValue(Bytes& out, const EncodableValue& value) {
  Writer writer(out);
  return std::visit(EncodeVisitor{writer, 0}, static_cast<const EncodableVariant&>(value));
}

// Method names, codes and messages go straight from their std::string, without a value around them.
std::optional<CodecError> writeString(Bytes& out, const std::string& text) {
  Writer writer(out);
  return EncodeVisitor{writer, 0}(text);
}

// ---- reading ----

class Reader {
public:
  Reader(ByteView bytes, size_t offset) : _bytes(bytes), _offset(offset) {}

  size_t offset() const { return _offset; }
  size_t remaining() const { return _bytes.size() - _offset; }

  CodecError fail(std::string reason) const { return CodecError{std::move(reason), _offset}; }
  CodecError truncated(size_t needed) const {
    return fail("unexpected end of input: " + std::to_string(needed) + " bytes needed, " + std::to_string(remaining()) +
                " left");
  }

  std::optional<CodecError> byte(uint8_t& value) {
    if (remaining() < 1) return truncated(1);
    value = _bytes[_offset++];
    return std::nullopt;
  }

  template <typename T>
  std::optional<CodecError> scalar(T& value) {
    if (remaining() < sizeof(T)) return truncated(sizeof(T));
    BitsOf<T> bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<BitsOf<T>>(_bytes[_offset + i]) << (8 * i);
    _offset += sizeof(T);
    value = std::bit_cast<T>(bits);
    return std::nullopt;
  }

  std::optional<CodecError> size(size_t& value) {
    uint8_t first = 0;
    if (auto error = byte(first)) return error;
    if (first < 254) {
      value = first;
    } else if (first == 254) {
      if (remaining() < 2) return truncated(2);
      value = static_cast<size_t>(_bytes[_offset]) | (static_cast<size_t>(_bytes[_offset + 1]) << 8);
      _offset += 2;
    } else {
      uint32_t wide = 0;
      if (auto error = scalar(wide)) return error;
      value = wide;
    }
    return std::nullopt;
  }

  std::optional<CodecError> skipPaddingTo(size_t alignment) {
    const size_t padding = (alignment - _offset % alignment) % alignment;
    if (remaining() < padding) return truncated(padding);
    _offset += padding;
    return std::nullopt;
  }

  // `count` elements of `elementSize` bytes, checked against what is left before anything is
  // allocated.
  std::optional<CodecError> fits(size_t count, size_t elementSize) const {
    if (count > remaining() / elementSize) {
      return fail("size " + std::to_string(count) + " exceeds the " + std::to_string(remaining()) + " bytes left");
    }
    return std::nullopt;
  }

  template <typename T>
  std::optional<CodecError> elements(size_t count, std::vector<T>& values) {
    if (auto error = fits(count, sizeof(T))) return error;
    values.resize(count);
    if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
      if (count != 0) std::memcpy(values.data(), _bytes.data() + _offset, count * sizeof(T));
      _offset += count * sizeof(T);
    } else {
      for (T& value : values) scalar(value);
    }
    return std::nullopt;
  }

private:
  ByteView _bytes;
  size_t _offset;
};

CodecResult<EncodableValue> readValue(Reader& reader, int depth);

template <typename T>
CodecResult<EncodableValue> readTypedList(Reader& reader) {
  size_t count = 0;
  if (auto error = reader.size(count)) return *error;
  if (auto error = reader.skipPaddingTo(sizeof(T))) return *error;
  std::vector<T> values;
  if (auto error = reader.elements(count, values)) return *error;
  return EncodableValue(std::move(values));
}

CodecResult<EncodableValue> readValue(Reader& reader, int depth) {
  const size_t start = reader.offset();
  uint8_t type = 0;
  if (auto error = reader.byte(type)) return *error;
  switch (type) {
    case kNull: return EncodableValue();
    case kTrue: return EncodableValue(true);
    case kFalse: return EncodableValue(false);
    case kInt32: {
      uint32_t bits = 0;
      if (auto error = reader.scalar(bits)) return *error;
      return EncodableValue(static_cast<int32_t>(bits));
    }
    case kInt64: {
      uint64_t bits = 0;
      if (auto error = reader.scalar(bits)) return *error;
      return EncodableValue(static_cast<int64_t>(bits));
    }
    case kFloat64: {
      double value = 0;
      if (auto error = reader.scalar(value)) return *error;
      return EncodableValue(value);
    }
    case kString: {
      size_t count = 0;
      if (auto error = reader.size(count)) return *error;
      std::vector<uint8_t> bytes;
      if (auto error = reader.elements(count, bytes)) return *error;
      return EncodableValue(std::string(bytes.begin(), bytes.end()));
    }
    case kUint8List: return readTypedList<uint8_t>(reader);
    case kInt32List: return readTypedList<int32_t>(reader);
    case kInt64List: return readTypedList<int64_t>(reader);
    case kFloat64List: return readTypedList<double>(reader);
    case kList:
    case kMap: {
      if (depth >= StandardMessageCodec::kMaxDepth) {
        return CodecError{"nesting deeper than " + std::to_string(StandardMessageCodec::kMaxDepth), start};
      }
      size_t count = 0;
      if (auto error = reader.size(count)) return *error;
      if (type == kList) {
        // Every value takes at least its type byte.
        if (auto error = reader.fits(count, 1)) return *error;
        EncodableList values;
        values.reserve(count);
        for (size_t i = 0; i < count; ++i) {
          auto value = readValue(reader, depth + 1);
          if (!value) return value.error();
          values.push_back(std::move(value).value());
        }
        return EncodableValue(std::move(values));
      }
      if (auto error = reader.fits(count, 2)) return *error;
      EncodableMap entries;
      for (size_t i = 0; i < count; ++i) {
        const size_t keyOffset = reader.offset();
        auto key = readValue(reader, depth + 1);
        if (!key) return key.error();
        auto value = readValue(reader, depth + 1);
        if (!value) return value.error();
        if (!entries.try_emplace(std::move(key).value(), std::move(value).value()).second) {
          return CodecError{"repeated map key", keyOffset};
        }
      }
      return EncodableValue(std::move(entries));
    }
    default: return CodecError{"unknown type byte " + std::to_string(type), start};
  }
}

std::optional<CodecError> expectEnd(ByteView bytes, size_t offset) {
  if (offset != bytes.size()) {
    return CodecError{std::to_string(bytes.size() - offset) + " trailing bytes after the value", offset};
  }
  return std::nullopt;
}

}  // namespace

// ---- StandardMessageCodec ----

std::optional<CodecError> StandardMessageCodec::encodeInto(Bytes& buffer, const EncodableValue& value) const {
  const size_t start = buffer.size();
  auto error = writeValue(buffer, value);
  // A failed value leaves nothing half-written behind.
  if (error) buffer.resize(start);
  return error;
}

CodecResult<Bytes> StandardMessageCodec::encode(const EncodableValue& value) const {
  Bytes buffer;
  if (auto error = encodeInto(buffer, value)) return *error;
  return buffer;
}

CodecResult<EncodableValue> StandardMessageCodec::decodeAt(ByteView bytes, size_t& offset) const {
  if (offset > bytes.size()) return CodecError{"offset beyond the end of the input", offset};
  Reader reader(bytes, offset);
  auto value = readValue(reader, 0);
  if (value) offset = reader.offset();
  return value;
}

CodecResult<EncodableValue> StandardMessageCodec::decode(ByteView bytes) const {
  size_t offset = 0;
  auto value = decodeAt(bytes, offset);
  if (!value) return value;
  if (auto error = expectEnd(bytes, offset)) return *error;
  return value;
}

// ---- StandardMethodCodec ----

CodecResult<Bytes> StandardMethodCodec::encodeMethodCall(const MethodCall& call) const {
  Bytes buffer;
  if (auto error = writeString(buffer, call.method)) return *error;
  if (auto error = _messages.encodeInto(buffer, call.arguments)) return *error;
  return buffer;
}

CodecResult<MethodCall> StandardMethodCodec::decodeMethodCall(ByteView bytes) const {
  size_t offset = 0;
  auto name = _messages.decodeAt(bytes, offset);
  if (!name) return name.error();
  auto* method = name.value().getIf<std::string>();
  if (!method) return CodecError{"the method name is not a string", 0};
  auto arguments = _messages.decodeAt(bytes, offset);
  if (!arguments) return arguments.error();
  if (auto error = expectEnd(bytes, offset)) return *error;
  return MethodCall{std::move(*method), std::move(arguments).value()};
}

CodecResult<Bytes> StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result) const {
  Bytes buffer{kEnvelopeSuccess};
  if (auto error = _messages.encodeInto(buffer, result)) return *error;
  return buffer;
}

CodecResult<Bytes> StandardMethodCodec::encodeErrorEnvelope(const std::string& code, const std::string& message,
                                                            const std::optional<EncodableValue>& details) const {
  Bytes buffer{kEnvelopeError};
  if (auto error = writeString(buffer, code)) return *error;
  if (auto error = writeString(buffer, message)) return *error;
  if (auto error = _messages.encodeInto(buffer, details.value_or(EncodableValue()))) return *error;
  return buffer;
}

CodecResult<MethodEnvelope> StandardMethodCodec::decodeEnvelope(ByteView bytes) const {
  if (bytes.empty()) return CodecError{"empty envelope", 0};
  size_t offset = 1;
  if (bytes[0] == kEnvelopeSuccess) {
    auto value = _messages.decodeAt(bytes, offset);
    if (!value) return value.error();
    if (auto error = expectEnd(bytes, offset)) return *error;
    return MethodEnvelope(MethodSuccess{std::move(value).value()});
  }
  if (bytes[0] != kEnvelopeError) {
    return CodecError{"unknown envelope byte " + std::to_string(bytes[0]), 0};
  }
  const size_t codeOffset = offset;
  auto code = _messages.decodeAt(bytes, offset);
  if (!code) return code.error();
  if (!code.value().getIf<std::string>()) return CodecError{"the error code is not a string", codeOffset};
  const size_t messageOffset = offset;
  auto message = _messages.decodeAt(bytes, offset);
  if (!message) return message.error();
  if (!message.value().getIf<std::string>()) return CodecError{"the error message is not a string", messageOffset};
  auto details = _messages.decodeAt(bytes, offset);
  if (!details) return details.error();
  if (auto error = expectEnd(bytes, offset)) return *error;
  MethodError failure{std::move(*code.value().getIf<std::string>()), std::move(*message.value().getIf<std::string>()),
                      std::nullopt};
  if (!details.value().isNull()) failure.details = std::move(details).value();
  return MethodEnvelope(std::move(failure));
}

}  // namespace quelma::channels
