#include "app/session/webrtc/webrtc_types.h"

namespace quelma {

std::string_view peerConnectionStateName(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::newState: return "new";
    case PeerConnectionState::connecting: return "connecting";
    case PeerConnectionState::connected: return "connected";
    case PeerConnectionState::disconnected: return "disconnected";
    case PeerConnectionState::failed: return "failed";
    case PeerConnectionState::closed: return "closed";
  }
  return "new";
}

}  // namespace quelma
