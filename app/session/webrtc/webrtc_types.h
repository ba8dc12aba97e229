#pragma once
// The values the peer bridge exchanges with its users, and its one error type.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/protocol/safety_code.h"

namespace quelma {

// `host` shares its screen and offers; `controller` views, drives and answers.
enum class PeerRole { host, controller };

inline std::string_view peerRoleName(PeerRole role) { return role == PeerRole::host ? "host" : "controller"; }

// Passed through unchanged: `type` is "offer" or "answer".
struct SessionDescription {
  std::string type;
  std::string sdp;
  friend bool operator==(const SessionDescription&, const SessionDescription&) = default;
};

struct IceCandidate {
  std::string candidate;
  std::optional<std::string> sdpMid;
  std::optional<int> sdpMLineIndex;
  friend bool operator==(const IceCandidate&, const IceCandidate&) = default;
};

// One to one with the WebRTC connection states.
enum class PeerConnectionState { newState, connecting, connected, disconnected, failed, closed };

std::string_view peerConnectionStateName(PeerConnectionState state);

// The SHA-256 fingerprints of the two DTLS certificates a connection uses: this side's and the
// one the far side presented in the handshake.
struct DtlsFingerprints {
  CertificateFingerprint local;
  CertificateFingerprint remote;
  friend bool operator==(const DtlsFingerprints&, const DtlsFingerprints&) = default;
};

// A failure of a bridge or binding operation: a code ("invalid_state", "webrtc_error") and a
// message for people.
class WebrtcError : public std::runtime_error {
public:
  WebrtcError(std::string code, const std::string& message) : std::runtime_error(message), _code(std::move(code)) {}
  const std::string& code() const { return _code; }
  std::string message() const { return what(); }

private:
  std::string _code;
};

}  // namespace quelma
