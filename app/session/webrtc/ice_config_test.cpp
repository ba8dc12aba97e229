#include "app/session/webrtc/ice_config.h"

#include <gtest/gtest.h>

namespace quelma {
namespace {

std::string failureOf(const std::vector<IceServer>& servers, bool relayOnly) {
  try {
    peerConfiguration(servers, relayOnly);
  } catch (const WebrtcError& error) {
    EXPECT_EQ(error.code(), "webrtc_error");
    return error.what();
  }
  return "";
}

TEST(PeerConfiguration, KeepsIceUrlsOnlyEachWithItsServersCredentials) {
  const std::vector<IceServer> servers{
      {{"stun:stun.example:3478", "https://example.com", "turn:turn.example:3478?transport=udp"}, "user", "secret"},
      {{"stuns:other.example"}, std::nullopt, std::nullopt}};
  const auto config = peerConfiguration(servers, false);
  const nlohmann::json expected = {
      {"iceServers",
       {{{"urls", {"stun:stun.example:3478"}}, {"username", "user"}, {"credential", "secret"}},
        {{"urls", {"turn:turn.example:3478?transport=udp"}}, {"username", "user"}, {"credential", "secret"}},
        {{"urls", {"stuns:other.example"}}}}},
      {"iceTransportPolicy", "all"},
      {"sdpSemantics", "unified-plan"}};
  EXPECT_EQ(config, expected);
}

TEST(PeerConfiguration, FailsWithoutUsableUrlsOrWithoutTurnWhenRelayOnly) {
  EXPECT_EQ(failureOf({{{"http://a", "STUN:b"}, {}, {}}, {{"x"}, {}, {}}}, false),
            "none of the 2 ICE server entries parsed");
  EXPECT_EQ(failureOf({{{"stun:a"}, {}, {}}}, true), "Relay-only with no TURN server gathers no candidates");
  EXPECT_EQ(failureOf({}, true), "Relay-only with no TURN server gathers no candidates");
  EXPECT_EQ(peerConfiguration({{{"turns:t"}, "u", "p"}}, true)["iceTransportPolicy"], "relay");
  EXPECT_EQ(peerConfiguration({}, false)["iceServers"], nlohmann::json::array());
}

TEST(IceConfig, DescribesRelayAndPolicyWithoutSecrets) {
  const IceConfig withRelay({{{"stun:a", "turn:b"}, "u", "secret"}}, true);
  EXPECT_TRUE(withRelay.hasRelay());
  EXPECT_EQ(withRelay.describe(), "1 servers, relay available, policy relay-only");
  const IceConfig without({{{"stun:a"}, {}, {}}, {{"stuns:b"}, {}, {}}}, false);
  EXPECT_FALSE(without.hasRelay());
  EXPECT_EQ(without.describe(), "2 servers, relay ABSENT, policy all");
}

TEST(PendingRemoteCandidates, KeepsTheNewest64InArrivalOrder) {
  PendingRemoteCandidates pending;
  for (int i = 0; i < 100; ++i) pending.add({"candidate:" + std::to_string(i), "0", 0});
  const auto all = pending.takeAll();
  ASSERT_EQ(all.size(), 64u);
  EXPECT_EQ(all.front().candidate, "candidate:36");
  EXPECT_EQ(all.back().candidate, "candidate:99");
  EXPECT_EQ(pending.size(), 0u);
}

}  // namespace
}  // namespace quelma
