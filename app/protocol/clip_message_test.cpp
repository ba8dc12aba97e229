#include "app/protocol/clip_message.h"

#include <gtest/gtest.h>

namespace quelma {
namespace {

TEST(ClipMessage, EncodesTypeThenTextWithEscaping) {
  EXPECT_EQ(encodeClip("a\"b\n"), R"({"t":"clip","text":"a\"b\n"})");
  EXPECT_EQ(decodeClip(encodeClip("héllo")), "héllo");
}

TEST(ClipMessage, FitsWhenTheWholeMessageIsAtMost131072Bytes) {
  const std::size_t envelope = encodeClip("").size();  // {"t":"clip","text":""}
  EXPECT_TRUE(clipFits(std::string(clipMessageLimitBytes - envelope, 'x')));
  EXPECT_FALSE(clipFits(std::string(clipMessageLimitBytes - envelope + 1, 'x')));
  // Escaping counts: each quote travels as two bytes.
  EXPECT_FALSE(clipFits(std::string((clipMessageLimitBytes - envelope) / 2 + 1, '"')));
}

TEST(ClipMessage, DecodesOnlyClipObjectsWithAStringText) {
  for (const char* text : {R"({"t":"clip","text":5})", R"({"t":"clipx","text":"a"})", R"(["clip"])",
                           R"({"t":"mm","x":0.5,"y":0.5})", "\"clip\" but not json"}) {
    EXPECT_FALSE(decodeClip(text)) << text;
  }
  EXPECT_EQ(decodeClip(R"({"text":"b","t":"clip"})"), "b");
}

}  // namespace
}  // namespace quelma
