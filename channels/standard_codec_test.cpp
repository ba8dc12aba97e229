#include "channels/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelma::channels {
namespace {

Bytes encodeOrFail(const EncodableValue& value) {
  auto bytes = StandardMessageCodec().encode(value);
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().reason);
  return bytes.ok() ? bytes.value() : Bytes{};
}

EncodableValue nestedLists(int depth) {
  EncodableValue value;
  for (int i = 0; i < depth; ++i) value = EncodableList{value};
  return value;
}

// The exact bytes pin the layout that both sides of a channel rely on.
TEST(StandardMessageCodecTest, WritesTheDocumentedLayout) {
  struct Case {
    const char* name;
    EncodableValue value;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"null", EncodableValue(), {0}},
      {"true", true, {1}},
      {"false", false, {2}},
      {"int32", int32_t{-2}, {3, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int64", int64_t{1} << 40, {4, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"float64 unpadded", 1.5, {6, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"string UTF-8", "h\xC3\xA9", {7, 3, 'h', 0xC3, 0xA9}},
      {"uint8 list", std::vector<uint8_t>{1, 2}, {8, 2, 1, 2}},
      {"int32 list padded to 4", std::vector<int32_t>{1}, {9, 1, 0, 0, 1, 0, 0, 0}},
      {"int64 list padded to 8",
       std::vector<int64_t>{-1},
       {10, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float64 list padded to 8", std::vector<double>{1.0}, {11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"empty typed list still padded", std::vector<int64_t>{}, {10, 0, 0, 0, 0, 0, 0, 0}},
      // The padding counts from the start of the buffer: after an odd-length string the int32
      // list's size ends at offset 7, so one zero byte brings its element to offset 8.
      {"padding after an odd string",
       EncodableList{"a", std::vector<int32_t>{7}},
       {12, 2, 7, 1, 'a', 9, 1, 0, 7, 0, 0, 0}},
      {"map", EncodableMap{{"k", EncodableValue()}}, {13, 1, 7, 1, 'k', 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeOrFail(c.value), c.bytes) << c.name;
    auto decoded = StandardMessageCodec().decode(c.bytes);
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().reason;
    EXPECT_EQ(decoded.value(), c.value) << c.name;
  }
}

TEST(StandardMessageCodecTest, SizeFormsSwitchAtTheirBoundaries) {
  struct Case {
    size_t size;
    Bytes header;  // type byte and size form
  };
  const std::vector<Case> cases = {
      {0, {7, 0}},
      {253, {7, 253}},
      {254, {7, 254, 254, 0}},
      {65535, {7, 254, 0xFF, 0xFF}},
      {65536, {7, 255, 0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    const Bytes bytes = encodeOrFail(std::string(c.size, 'x'));
    ASSERT_EQ(bytes.size(), c.header.size() + c.size) << c.size;
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(c.header.size())), c.header) << c.size;
  }
}

TEST(StandardMessageCodecTest, EveryTypeSurvivesARoundTrip) {
  std::vector<EncodableValue> values = {
      EncodableValue(),
      true,
      false,
      std::numeric_limits<int32_t>::min(),
      std::numeric_limits<int32_t>::max(),
      std::numeric_limits<int64_t>::min(),
      std::numeric_limits<int64_t>::max(),
      int64_t{5},  // stays 64-bit although it would fit 32 bits
      0.0,
      -0.0,
      std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::denorm_min(),
      "",
      std::string("nul\0byte", 8),
      std::vector<uint8_t>{},
      std::vector<int32_t>{std::numeric_limits<int32_t>::min(), 0, -1},
      std::vector<int64_t>{std::numeric_limits<int64_t>::max(), 3},
      std::vector<double>{-0.0, 2.25, std::numeric_limits<double>::quiet_NaN()},
      EncodableList{},
      EncodableMap{},
      EncodableMap{{EncodableList{1, "a"}, EncodableMap{{2.5, std::vector<uint8_t>{9}}}},
                   {EncodableValue(), true},
                   {int64_t{7}, "seven"},
                   {int32_t{7}, "also seven, another type"}},
      nestedLists(StandardMessageCodec::kMaxDepth),
  };
  // Every container size at the size-form boundaries, and every typed list after a string of each
  // length 0..8 so that all paddings occur.
  for (size_t size : {253u, 254u, 65535u, 65536u}) {
    values.push_back(std::string(size, 'z'));
    values.push_back(std::vector<uint8_t>(size, 0xAB));
    values.push_back(std::vector<int32_t>(size, -7));
    values.push_back(std::vector<int64_t>(size, int64_t{1} << 50));
    values.push_back(std::vector<double>(size, 0.5));
    values.push_back(EncodableList(size, EncodableValue(false)));
  }
  EncodableMap wide;
  for (int32_t i = 0; i < 300; ++i) wide.emplace(i, std::to_string(i));
  values.push_back(wide);
  for (size_t prefix = 0; prefix <= 8; ++prefix) {
    values.push_back(EncodableList{std::string(prefix, 'p'), std::vector<int32_t>{1, 2}, std::string(prefix, 'q'),
                                   std::vector<int64_t>{3}, std::vector<double>{4.5}});
  }

  for (size_t i = 0; i < values.size(); ++i) {
    const Bytes bytes = encodeOrFail(values[i]);
    auto decoded = StandardMessageCodec().decode(bytes);
    ASSERT_TRUE(decoded.ok()) << "value " << i << ": " << decoded.error().reason;
    EXPECT_EQ(decoded.value(), values[i]) << "value " << i;
  }
}

TEST(StandardMessageCodecTest, RefusesToEncodeNestingItCouldNotDecode) {
  auto bytes = StandardMessageCodec().encode(nestedLists(StandardMessageCodec::kMaxDepth + 1));
  ASSERT_FALSE(bytes.ok());
  EXPECT_NE(bytes.error().reason.find("nesting"), std::string::npos);

  // encodeInto leaves the buffer as it was.
  Bytes buffer{42};
  EXPECT_TRUE(StandardMessageCodec().encodeInto(buffer, EncodableMap{{"deep", nestedLists(70)}}).has_value());
  EXPECT_EQ(buffer, Bytes{42});
}

// Every prefix of a valid encoding is itself invalid: decoding must notice where the bytes run out.
TEST(StandardMessageCodecTest, EveryTruncationIsAnError) {
  const std::vector<EncodableValue> samples = {
      int32_t{1},
      int64_t{-1},
      3.5,
      std::string(300, 's'),
      std::string(70000, 's'),
      std::vector<uint8_t>{1, 2, 3},
      EncodableList{"odd", std::vector<int32_t>{1, 2}, std::vector<int64_t>{3}, std::vector<double>{4}},
      EncodableMap{{"a", EncodableMap{{"b", EncodableList{true, false, EncodableValue()}}}}},
  };
  for (const auto& sample : samples) {
    const Bytes bytes = encodeOrFail(sample);
    // The long string is checked at a sample of cut points; the rest at every one.
    const size_t step = bytes.size() > 1000 ? 997 : 1;
    for (size_t cut = 0; cut < bytes.size(); cut += step) {
      auto decoded = StandardMessageCodec().decode(ByteView(bytes.data(), cut));
      EXPECT_FALSE(decoded.ok()) << "prefix of " << cut << " bytes of a " << bytes.size() << "-byte encoding";
    }
  }
}

TEST(StandardMessageCodecTest, HostileInputsAreErrorsWithAReason) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;  // a part of the expected reason
  };
  Bytes deep;
  for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {12, 1});
  deep.push_back(0);
  Bytes justTooDeep;
  for (int i = 0; i <= StandardMessageCodec::kMaxDepth; ++i) justTooDeep.insert(justTooDeep.end(), {13, 1, 0});
  justTooDeep.push_back(0);

  const std::vector<Case> cases = {
      {"empty input", {}, "end of input"},
      {"type byte 5 is not part of the layout", {5, 0, 0, 0, 0}, "unknown type byte 5"},
      {"type byte 14", {14, 0}, "unknown type byte 14"},
      {"type byte 255", {255}, "unknown type byte 255"},
      {"unknown type inside a list", {12, 1, 99}, "unknown type byte 99"},
      {"string longer than the input", {7, 10, 'a'}, "exceeds"},
      {"uint32 size of 4 GiB", {7, 255, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, "exceeds"},
      {"list count beyond the input", {12, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0}, "exceeds"},
      {"map count beyond the input", {13, 254, 0xFF, 0xFF, 0, 0}, "exceeds"},
      {"int64 list whose byte count overflows", {10, 255, 0xFF, 0xFF, 0xFF, 0x1F, 0, 0}, "exceeds"},
      {"float64 list padding cut short", {11, 1, 0, 0}, "end of input"},
      {"uint16 size cut short", {7, 254, 1}, "end of input"},
      {"trailing byte", {0, 0}, "trailing"},
      {"trailing bytes after a map", {13, 0, 1, 2, 3}, "trailing"},
      {"repeated map key", {13, 2, 3, 1, 0, 0, 0, 0, 3, 1, 0, 0, 0, 1}, "repeated map key"},
      {"100000 nested lists", deep, "nesting deeper than 64"},
      {"65 nested maps", justTooDeep, "nesting deeper than 64"},
  };
  for (const auto& c : cases) {
    auto decoded = StandardMessageCodec().decode(c.bytes);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_NE(decoded.error().reason.find(c.reason), std::string::npos)
        << c.name << ": got \"" << decoded.error().reason << "\"";
  }
}

TEST(StandardMessageCodecTest, NestingUpToTheLimitDecodes) {
  Bytes bytes;
  for (int i = 0; i < StandardMessageCodec::kMaxDepth; ++i) bytes.insert(bytes.end(), {13, 1, 0});
  bytes.push_back(0);
  EXPECT_TRUE(StandardMessageCodec().decode(bytes).ok());
}

TEST(StandardMessageCodecTest, AcceptsWiderSizeFormsThanNeeded) {
  auto decoded = StandardMessageCodec().decode(Bytes{7, 255, 2, 0, 0, 0, 'o', 'k'});
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value(), EncodableValue("ok"));
}

TEST(StandardMethodCodecTest, CallsRoundTripWithAlignmentCountedFromTheCallStart) {
  const StandardMethodCodec codec;
  const MethodCall call{"abc", EncodableMap{{"v", std::vector<double>{1.0, 2.0}}}};
  auto bytes = codec.encodeMethodCall(call);
  ASSERT_TRUE(bytes.ok());
  // "abc" takes bytes 0..4, the map header 5..6, the key 7..9, the list header 10..11, then padding
  // to 16 where the first element starts.
  const Bytes expectedStart = {7, 3, 'a', 'b', 'c', 13, 1, 7, 1, 'v', 11, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  ASSERT_GE(bytes.value().size(), expectedStart.size());
  EXPECT_EQ(Bytes(bytes.value().begin(), bytes.value().begin() + static_cast<ptrdiff_t>(expectedStart.size())),
            expectedStart);
  auto decoded = codec.decodeMethodCall(bytes.value());
  ASSERT_TRUE(decoded.ok()) << decoded.error().reason;
  EXPECT_EQ(decoded.value(), call);
}

TEST(StandardMethodCodecTest, EnvelopesRoundTrip) {
  const StandardMethodCodec codec;
  struct Case {
    const char* name;
    CodecResult<Bytes> bytes;
    MethodEnvelope expected;
  };
  const std::vector<Case> cases = {
      {"success with a value", codec.encodeSuccessEnvelope(EncodableMap{{"screenRecording", true}}),
       MethodSuccess{EncodableMap{{"screenRecording", true}}}},
      {"success with null", codec.encodeSuccessEnvelope(), MethodSuccess{EncodableValue()}},
      {"error with details", codec.encodeErrorEnvelope("clipboard_busy", "OpenClipboard failed", int64_t{5}),
       MethodError{"clipboard_busy", "OpenClipboard failed", EncodableValue(int64_t{5})}},
      {"error without details", codec.encodeErrorEnvelope("invalid_state", "bad"),
       MethodError{"invalid_state", "bad", std::nullopt}},
      {"null details read as none", codec.encodeErrorEnvelope("x", "y", EncodableValue()),
       MethodError{"x", "y", std::nullopt}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.bytes.ok()) << c.name;
    auto decoded = codec.decodeEnvelope(c.bytes.value());
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().reason;
    EXPECT_EQ(decoded.value(), c.expected) << c.name;
  }
  EXPECT_EQ(codec.encodeSuccessEnvelope(int32_t{1}).value(), (Bytes{0, 3, 1, 0, 0, 0}));
  EXPECT_EQ(codec.encodeErrorEnvelope("c", "m").value(), (Bytes{1, 7, 1, 'c', 7, 1, 'm', 0}));
}

TEST(StandardMethodCodecTest, MalformedCallsAndEnvelopesAreErrors) {
  const StandardMethodCodec codec;
  struct Case {
    const char* name;
    bool isCall;
    Bytes bytes;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"call without arguments value", true, {7, 1, 'm'}, "end of input"},
      {"call whose name is not a string", true, {3, 1, 0, 0, 0, 0}, "method name is not a string"},
      {"call with trailing bytes", true, {7, 1, 'm', 0, 0}, "trailing"},
      {"empty call", true, {}, "end of input"},
      {"empty envelope", false, {}, "empty envelope"},
      {"unknown envelope byte", false, {2, 0}, "unknown envelope byte 2"},
      {"success without a value", false, {0}, "end of input"},
      {"success with trailing bytes", false, {0, 0, 0}, "trailing"},
      {"error code not a string", false, {1, 0, 7, 0, 0}, "error code is not a string"},
      {"error message not a string", false, {1, 7, 0, 1, 0}, "error message is not a string"},
      {"error without details", false, {1, 7, 0, 7, 0}, "end of input"},
      {"error with trailing bytes", false, {1, 7, 0, 7, 0, 0, 0}, "trailing"},
  };
  for (const auto& c : cases) {
    std::string reason;
    if (c.isCall) {
      auto decoded = codec.decodeMethodCall(c.bytes);
      ASSERT_FALSE(decoded.ok()) << c.name;
      reason = decoded.error().reason;
    } else {
      auto decoded = codec.decodeEnvelope(c.bytes);
      ASSERT_FALSE(decoded.ok()) << c.name;
      reason = decoded.error().reason;
    }
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": got \"" << reason << "\"";
  }
}

}  // namespace
}  // namespace quelma::channels
