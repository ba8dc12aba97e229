#include "app/protocol/safety_code.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace quelma {
namespace {

nlohmann::json readVectors() {
  std::ifstream file(QUELMA_SAFETY_CODE_VECTORS);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str());
}

// The browser viewer's test reads the same cases (tests/web/safety_code_test.mjs).
TEST(SafetyCodeTest, GivesTheVectorsCodesWhicheverSideAsks) {
  const auto vectors = readVectors();
  ASSERT_GE(vectors.at("cases").size(), 5u);
  for (const auto& c : vectors.at("cases")) {
    const std::string local = c.at("local");
    const std::string remote = c.at("remote");
    const std::string code = c.at("code");
    EXPECT_EQ(safetyCode(local, remote), code) << c.at("name");
    EXPECT_EQ(safetyCode(remote, local), code) << c.at("name");
  }
  for (const auto& text : vectors.at("notFingerprints")) {
    EXPECT_FALSE(parseFingerprint(text.get<std::string>())) << text;
    EXPECT_FALSE(safetyCode(text.get<std::string>(), vectors["cases"][0].at("local").get<std::string>())) << text;
  }
}

TEST(SafetyCodeTest, IsSixDigitsInTwoGroupsAndFollowsEveryBitOfEitherCertificate) {
  const auto vectors = readVectors();
  const auto local = *parseFingerprint(vectors["cases"][0].at("local").get<std::string>());
  const auto remote = *parseFingerprint(vectors["cases"][0].at("remote").get<std::string>());
  const std::string code = safetyCode(local, remote);
  ASSERT_EQ(code.size(), 7u);
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i == 3) {
      EXPECT_EQ(code[i], ' ');
    } else {
      EXPECT_TRUE(code[i] >= '0' && code[i] <= '9') << code;
    }
  }
  // A certificate that differs from the one expected in a single bit, on either side, gives
  // another code.
  for (std::size_t bit = 0; bit < 256; ++bit) {
    auto other = remote;
    other[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_NE(safetyCode(local, other), code) << bit;
    EXPECT_NE(safetyCode(other, remote), safetyCode(local, remote)) << bit;
  }
}

TEST(SafetyCodeTest, WritesFingerprintsTheWayWebrtcDoesAndHashesTheDer) {
  CertificateFingerprint bytes{};
  bytes[0] = 0x0f;
  bytes[1] = 0xa0;
  bytes[31] = 0xff;
  const std::string formatted = formatFingerprint(bytes);
  EXPECT_EQ(formatted.substr(0, 6), "0F:A0:");
  EXPECT_EQ(formatted.substr(formatted.size() - 3), ":FF");
  EXPECT_EQ(parseFingerprint(formatted), bytes);
  // SHA-256 of "abc".
  EXPECT_EQ(formatFingerprint(fingerprintOfDer("abc")),
            "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");
}

TEST(SafetyCodeTest, ReadsTheSha256FingerprintsADescriptionAnnounces) {
  const auto vectors = readVectors();
  const std::string first = vectors["cases"][0].at("local");
  const std::string second = vectors["cases"][0].at("remote");
  const std::string sdp = "v=0\r\na=fingerprint:sha-256 " + first + "\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n" +
                          "a=fingerprint:sha-1 AB:CD\r\na=fingerprint:SHA-256 " + second + "\n" +
                          "a=x-fingerprint:sha-256 " + first + "\r\na=fingerprint:sha-256 " + first.substr(3);
  EXPECT_EQ(announcedFingerprints(sdp), (std::vector{*parseFingerprint(first), *parseFingerprint(second)}));
  EXPECT_TRUE(announcedFingerprints("v=0\r\n").empty());
}

}  // namespace
}  // namespace quelma
