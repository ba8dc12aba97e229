#include "app/protocol/files_message.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/protocol/transfer_id.h"

namespace quelma {
namespace {

const std::string id = "0123abcd-4567-4890-a123-456789abcdef";

TEST(TransferId, IsARandomVersionFourUuidThatRoundTripsThroughItsBytes) {
  std::set<std::string> seen;
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (int i = 0; i < 50; ++i) {
    const std::string text = newTransferId();
    EXPECT_TRUE(std::regex_match(text, v4)) << text;
    EXPECT_TRUE(isTransferId(text));
    const auto bytes = transferIdBytes(text);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(transferIdFromBytes(*bytes), text);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
  const auto bytes = transferIdBytes(id);
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)[0], 0x01);
  EXPECT_EQ((*bytes)[4], 0x45);
  EXPECT_EQ((*bytes)[15], 0xef);
}

TEST(TransferId, RejectsTextsThatAreNotLowerCaseUuids) {
  for (const char* text : {"0123ABCD-4567-4890-a123-456789abcdef", "0123abcd4567-4890-a123-456789abcdef0",
                           "0123abcd-4567-4890-a123-456789abcde", "", "0123abcd-4567-4890-a123-456789abcdeg"}) {
    EXPECT_FALSE(isTransferId(text)) << text;
    EXPECT_FALSE(transferIdBytes(text)) << text;
  }
}

TEST(FilesMessage, EncodesWithKeysInAscendingOrder) {
  const struct {
    FilesMessage message;
    std::string wire;
  } cases[] = {
      {HelloMessage{true, 65536, "Office PC", 1},
       R"({"inbox":true,"maxChunk":65536,"name":"Office PC","t":"hello","v":1})"},
      {InboxMessage{false}, R"({"open":false,"t":"inbox"})"},
      {OfferMessage{id, std::nullopt, "a.txt", 12},
       R"({"id":")" + id + R"(","mime":null,"name":"a.txt","size":12,"t":"offer"})"},
      {OfferMessage{id, "text/plain", "a.txt", 12},
       R"({"id":")" + id + R"(","mime":"text/plain","name":"a.txt","size":12,"t":"offer"})"},
      {AcceptMessage{id}, R"({"id":")" + id + R"(","t":"accept"})"},
      {RejectMessage{id, RejectReason::tooLarge}, R"({"id":")" + id + R"(","reason":"too_large","t":"reject"})"},
      {EndMessage{id, std::string(64, 'a')},
       R"({"id":")" + id + R"(","sha256":")" + std::string(64, 'a') + R"(","t":"end"})"},
      {ResultMessage{id, true, std::nullopt}, R"({"id":")" + id + R"(","ok":true,"t":"result"})"},
      {ResultMessage{id, false, ResultFailure::hashMismatch},
       R"({"id":")" + id + R"(","ok":false,"reason":"hash_mismatch","t":"result"})"},
      {CancelMessage{id, CancelReason::timeout}, R"({"id":")" + id + R"(","reason":"timeout","t":"cancel"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeFilesMessage(c.message), c.wire);
    // What is encoded decodes to the same message.
    EXPECT_EQ(decodeFilesMessage(c.wire), FilesDecodeResult(FilesDecoded{c.message})) << c.wire;
  }
}

TEST(FilesMessage, DecodesLenientlyOrAsMalformedByTheRules) {
  const std::string withId = R"("id":")" + id + R"(")";
  const struct {
    std::string text;
    FilesDecodeResult expected;
  } cases[] = {
      {R"({"t":"hello","v":2})", FilesDecoded{HelloMessage{false, 0, "", 2}}},
      {R"({"t":"hello","v":1,"name":"x","maxChunk":0})", FilesMalformed{std::nullopt, "hello"}},
      {R"({"t":"hello","v":"1","name":"x","maxChunk":1})", FilesMalformed{std::nullopt, "hello"}},
      {R"({"t":"hello","v":1,"name":"x","maxChunk":1,"inbox":1})", FilesDecoded{HelloMessage{false, 1, "x", 1}}},
      {R"({"t":"offer","id":"0123ABCD-4567-4890-a123-456789abcdef","name":"a","size":1})",
       FilesMalformed{std::nullopt, "offer"}},
      {"{" + withId + R"(,"t":"offer","name":"a","size":-1})", FilesMalformed{id, "offer"}},
      {"{" + withId + R"(,"t":"offer","name":"a","size":1.5})", FilesMalformed{id, "offer"}},
      {"{" + withId + R"(,"t":"offer","name":"a","size":1,"mime":3})", FilesMalformed{id, "offer"}},
      {"{" + withId + R"(,"t":"end","sha256":")" + std::string(64, 'A') + R"("})", FilesMalformed{id, "end"}},
      {"{" + withId + R"(,"t":"result","ok":false})", FilesMalformed{id, "result"}},
      {R"({"t":"resume"})", FilesUnknownType{"resume"}},
      {R"({"t":5})", FilesMalformed{}},
      {R"([1,2])", FilesMalformed{}},
      {"not json", FilesMalformed{}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeFilesMessage(c.text), c.expected) << c.text;
}

TEST(FilesMessage, UnknownReasonsDecodeAsOtherAndKeepTheirText) {
  const std::string wire = R"({"id":")" + id + R"(","reason":"quota","t":"reject"})";
  const auto decoded = decodeFilesMessage(wire);
  const auto* message = std::get_if<FilesDecoded>(&decoded);
  ASSERT_NE(message, nullptr);
  const auto& reject = std::get<RejectMessage>(message->message);
  EXPECT_EQ(reject.reason.value, RejectReason::other);
  EXPECT_EQ(reject.reason.text, "quota");
  EXPECT_EQ(encodeFilesMessage(reject), wire);
}

TEST(FilesChunk, EncodesAndDecodesTheHeaderAndPayload) {
  const std::vector<std::uint8_t> payload{1, 2, 3};
  const auto chunk = encodeChunk(id, payload);
  ASSERT_EQ(chunk.size(), 20u);
  EXPECT_EQ(chunk[0], 0x01);
  const auto decoded = decodeChunk(chunk);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->id, id);
  EXPECT_EQ(std::vector<std::uint8_t>(decoded->payload.begin(), decoded->payload.end()), payload);

  const auto empty = decodeChunk(std::span(chunk).first(17));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->payload.empty());
  EXPECT_FALSE(decodeChunk(std::span(chunk).first(16)));
  auto wrongKind = chunk;
  wrongKind[0] = 0x02;
  EXPECT_FALSE(decodeChunk(wrongKind));
  EXPECT_THROW(encodeChunk("nope", payload), std::invalid_argument);
}

}  // namespace
}  // namespace quelma
