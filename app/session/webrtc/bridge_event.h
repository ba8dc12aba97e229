#pragma once
// The bridge's events: one closed family, each carrying one value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "app/protocol/monitors_message.h"
#include "app/session/webrtc/peer_stats.h"
#include "app/session/webrtc/remote_video.h"
#include "app/session/webrtc/webrtc_types.h"

namespace quelma {

struct IceCandidateEvent {
  IceCandidate candidate;
  friend bool operator==(const IceCandidateEvent&, const IceCandidateEvent&) = default;
};
struct ConnectionStateEvent {
  PeerConnectionState state;
  friend bool operator==(const ConnectionStateEvent&, const ConnectionStateEvent&) = default;
};
// The "input" channel opened (true) or closed (false).
struct DataChannelStateEvent {
  bool open;
  friend bool operator==(const DataChannelStateEvent&, const DataChannelStateEvent&) = default;
};
// Controller: the round trip of its one ping, in whole milliseconds.
struct DataChannelPingEvent {
  std::int64_t roundTripMs;
  friend bool operator==(const DataChannelPingEvent&, const DataChannelPingEvent&) = default;
};
struct RemoteVideoEvent {
  RemoteVideo video;
  friend bool operator==(const RemoteVideoEvent&, const RemoteVideoEvent&) = default;
};
struct ClipboardEvent {
  std::string text;
  friend bool operator==(const ClipboardEvent&, const ClipboardEvent&) = default;
};
struct CaptureErrorEvent {
  std::string message;
  friend bool operator==(const CaptureErrorEvent&, const CaptureErrorEvent&) = default;
};
// Host only: a copy fitted a clipboard message but not the messages the viewer's side takes
// (`limitBytes`, as negotiated), so it was not sent.
struct ClipboardNotSentEvent {
  std::size_t messageBytes;
  std::size_t limitBytes;
  friend bool operator==(const ClipboardNotSentEvent&, const ClipboardNotSentEvent&) = default;
};
// Controller only: the host's monitors and which one its picture shows.
struct MonitorsEvent {
  MonitorsMessage monitors;
  friend bool operator==(const MonitorsEvent&, const MonitorsEvent&) = default;
};
struct StatsEvent {
  PeerStats stats;
  friend bool operator==(const StatsEvent&, const StatsEvent&) = default;
};

// Once per peer connection, when its DTLS handshake is done: the code both people compare, from
// the certificates the handshake actually used (never from what the descriptions claimed).
struct SafetyCodeEvent {
  std::string code;
  DtlsFingerprints fingerprints;
  friend bool operator==(const SafetyCodeEvent&, const SafetyCodeEvent&) = default;
};

using BridgeEvent =
    std::variant<IceCandidateEvent, ConnectionStateEvent, DataChannelStateEvent, DataChannelPingEvent, RemoteVideoEvent,
                 ClipboardEvent, ClipboardNotSentEvent, CaptureErrorEvent, StatsEvent, SafetyCodeEvent, MonitorsEvent>;

}  // namespace quelma
