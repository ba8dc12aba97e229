// The golden vectors of the clipboard, ping and pong, signal and files formats (testdata/): what
// this build reads from each text, and that its writers write exactly the texts marked so. The
// input format's vectors are read by the input tests and the plug-in's decoder test.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "app/protocol/clip_message.h"
#include "app/protocol/files_message.h"
#include "app/protocol/ping_message.h"
#include "app/protocol/signal_message.h"

namespace quelma {
namespace {

nlohmann::json readVectors(const std::string& name) {
  std::ifstream file(std::string(QUELMA_VECTORS_DIR) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str());
}

TEST(WireVectors, Clip) {
  const auto vectors = readVectors("clip_vectors.json");
  for (const auto& vector : vectors.at("accepted")) {
    const std::string text = vector.at("text");
    EXPECT_EQ(decodeClip(text), vector.at("clip").get<std::string>()) << text;
    if (vector.value("encoder", false)) {
      EXPECT_EQ(encodeClip(vector.at("clip").get<std::string>()), text);
    }
  }
  for (const auto& vector : vectors.at("rejected")) {
    EXPECT_FALSE(decodeClip(vector.at("text").get<std::string>())) << vector.at("text");
  }
}

TEST(WireVectors, PingAndPong) {
  const auto vectors = readVectors("ping_vectors.json");
  for (const auto& vector : vectors.at("pings")) {
    const std::string text = vector.at("text");
    const auto decoded = decodePingMessage(text);
    ASSERT_TRUE(decoded && std::holds_alternative<PingMessage>(*decoded)) << text;
    const auto& ping = std::get<PingMessage>(*decoded);
    if (vector.at("pong").is_null()) {
      EXPECT_FALSE(ping.ts) << text;
    } else {
      ASSERT_TRUE(ping.ts) << text;
      EXPECT_EQ(encodePong(*ping.ts, true), vector.at("pong").get<std::string>());
    }
    if (vector.value("encoder", false)) {
      EXPECT_EQ(encodePing(vector.at("ts").get<std::int64_t>()), text);
    }
  }
  for (const auto& vector : vectors.at("pongs")) {
    const std::string text = vector.at("text");
    EXPECT_EQ(decodePingMessage(text), PingProtocolMessage(PongMessage{vector.at("files").get<bool>()})) << text;
  }
  for (const auto& vector : vectors.at("rejected")) {
    EXPECT_FALSE(decodePingMessage(vector.at("text").get<std::string>())) << vector.at("text");
  }
}

TEST(WireVectors, Signal) {
  const auto vectors = readVectors("signal_vectors.json");
  for (const auto& vector : vectors.at("accepted")) {
    const auto read = readSignal(vector.at("payload"));
    const auto* message = std::get_if<SignalMessage>(&read);
    ASSERT_TRUE(message) << vector.at("payload").dump();
    EXPECT_EQ(signalToJson(*message), vector.at("written")) << vector.at("payload").dump();
  }
  for (const auto& vector : vectors.at("rejected")) {
    const auto read = readSignal(vector.at("payload"));
    const auto* failure = std::get_if<SignalReadFailure>(&read);
    ASSERT_TRUE(failure) << vector.at("payload").dump();
    EXPECT_EQ(signalDropCauseText(failure->cause), vector.at("cause").get<std::string>());
  }
}

TEST(WireVectors, Files) {
  const auto vectors = readVectors("files_vectors.json");
  for (const auto& vector : vectors.at("accepted")) {
    const std::string text = vector.at("text");
    const auto decoded = decodeFilesMessage(text);
    const auto* message = std::get_if<FilesDecoded>(&decoded);
    ASSERT_TRUE(message) << text;
    const std::string written = vector.value("written", text);
    EXPECT_EQ(encodeFilesMessage(message->message), written) << text;
  }
  for (const auto& vector : vectors.at("rejected")) {
    const std::string text = vector.at("text");
    const auto decoded = decodeFilesMessage(text);
    const auto type = vector.contains("type") ? std::optional(vector.at("type").get<std::string>()) : std::nullopt;
    if (vector.at("kind") == "unknown") {
      EXPECT_EQ(decoded, FilesDecodeResult(FilesUnknownType{*type})) << text;
    } else {
      const auto id = vector.contains("id") ? std::optional(vector.at("id").get<std::string>()) : std::nullopt;
      EXPECT_EQ(decoded, FilesDecodeResult(FilesMalformed{id, type})) << text;
    }
  }
}

}  // namespace
}  // namespace quelma
