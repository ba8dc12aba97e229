#include "server/src/functions/turn_credentials.h"

#include "server/src/base/crypto.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

TEST(TurnCredentials, CoturnRestApiShape) {
  const nlohmann::json answer =
      turnCredentials("shared", {"turn:h:3478", "turns:h:5349"}, {"stun:h:3478"}, 600, "user-1", 1000);
  EXPECT_EQ(answer["ttl"], 600);
  const auto& turn = answer["iceServers"][0];
  EXPECT_EQ(turn["username"], "1600:user-1");
  EXPECT_EQ(turn["credential"], base64Encode(hmacSha1("shared", "1600:user-1")));
  EXPECT_EQ(turn["urls"].size(), 2u);
  EXPECT_EQ(answer["iceServers"][1], nlohmann::json({{"urls", {"stun:h:3478"}}}));
  EXPECT_EQ(turnCredentials("s", {"turn:h"}, {}, 60, "u", 0)["iceServers"].size(), 1u);
}

}  // namespace
}  // namespace quelma::server
