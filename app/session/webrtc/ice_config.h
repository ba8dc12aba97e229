#pragma once
// ICE servers and the relay-only setting of a session, the configuration map a peer connection is
// created from, and the queue of remote candidates that arrive before the remote description.

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/session/webrtc/webrtc_types.h"

namespace quelma {

struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

class IceConfig {
public:
  IceConfig(std::vector<IceServer> servers, bool relayOnly) : _servers(std::move(servers)), _relayOnly(relayOnly) {}

  const std::vector<IceServer>& servers() const { return _servers; }
  bool relayOnly() const { return _relayOnly; }

  // True when any URL of any server is a TURN one ("turn:" or "turns:").
  bool hasRelay() const;
  // "2 servers, relay available, policy all": never carries URLs or credentials.
  std::string describe() const;

  friend bool operator==(const IceConfig&, const IceConfig&) = default;

private:
  std::vector<IceServer> _servers;
  bool _relayOnly;
};

// The map handed to the WebRTC binding: "iceServers" (one entry per accepted URL, with the
// server's username and credential), "iceTransportPolicy" ("relay" or "all") and "sdpSemantics".
// Throws WebrtcError("webrtc_error") when no URL parses or relay-only has no TURN server.
nlohmann::json peerConfiguration(const std::vector<IceServer>& servers, bool relayOnly);

bool isTurnUrl(std::string_view url);

// Remote candidates held until the remote description is applied: the newest 64, in arrival order.
class PendingRemoteCandidates {
public:
  static constexpr std::size_t capacity = 64;

  void add(IceCandidate candidate);
  std::vector<IceCandidate> takeAll();
  void clear() { _candidates.clear(); }
  std::size_t size() const { return _candidates.size(); }

private:
  std::deque<IceCandidate> _candidates;
};

}  // namespace quelma
