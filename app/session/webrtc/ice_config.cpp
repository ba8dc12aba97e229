#include "app/session/webrtc/ice_config.h"

#include <array>

#include "app/base/log.h"

namespace quelma {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isIceUrl(std::string_view url) {
  static constexpr std::array<std::string_view, 4> schemes{"stun:", "stuns:", "turn:", "turns:"};
  for (auto scheme : schemes) {
    if (startsWith(url, scheme)) return true;
  }
  return false;
}

}  // namespace

bool isTurnUrl(std::string_view url) { return startsWith(url, "turn:") || startsWith(url, "turns:"); }

bool IceConfig::hasRelay() const {
  for (const auto& server : _servers) {
    for (const auto& url : server.urls) {
      if (isTurnUrl(url)) return true;
    }
  }
  return false;
}

std::string IceConfig::describe() const {
  return std::to_string(_servers.size()) + " servers, relay " + (hasRelay() ? "available" : "ABSENT") + ", policy " +
         (_relayOnly ? "relay-only" : "all");
}

nlohmann::json peerConfiguration(const std::vector<IceServer>& servers, bool relayOnly) {
  auto entries = nlohmann::json::array();
  bool anyTurn = false;
  for (std::size_t index = 0; index < servers.size(); ++index) {
    const IceServer& server = servers[index];
    std::size_t dropped = 0;
    for (const auto& url : server.urls) {
      if (!isIceUrl(url)) {
        ++dropped;
        continue;
      }
      nlohmann::json entry{{"urls", nlohmann::json::array({url})}};
      if (server.username) entry["username"] = *server.username;
      if (server.credential) entry["credential"] = *server.credential;
      entries.push_back(std::move(entry));
      anyTurn = anyTurn || isTurnUrl(url);
    }
    if (dropped > 0) {
      appLog("server " + std::to_string(index) + ": dropped " + std::to_string(dropped) + " url(s)");
    }
  }
  if (!servers.empty() && entries.empty()) {
    throw WebrtcError("webrtc_error", "none of the " + std::to_string(servers.size()) + " ICE server entries parsed");
  }
  if (relayOnly && !anyTurn) {
    throw WebrtcError("webrtc_error", "Relay-only with no TURN server gathers no candidates");
  }
  return nlohmann::json{{"iceServers", std::move(entries)},
                        {"iceTransportPolicy", relayOnly ? "relay" : "all"},
                        {"sdpSemantics", "unified-plan"}};
}

void PendingRemoteCandidates::add(IceCandidate candidate) {
  _candidates.push_back(std::move(candidate));
  while (_candidates.size() > capacity) _candidates.pop_front();
}

std::vector<IceCandidate> PendingRemoteCandidates::takeAll() {
  std::vector<IceCandidate> all(std::make_move_iterator(_candidates.begin()),
                                std::make_move_iterator(_candidates.end()));
  _candidates.clear();
  return all;
}

}  // namespace quelma
