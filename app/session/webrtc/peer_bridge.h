#pragma once
// What the peer flows drive: one peer connection at a time, in the host or controller role, and
// one stream of typed events about it.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/subscription.h"
#include "app/common/session_mode.h"
#include "app/protocol/input_message.h"
#include "app/session/webrtc/bridge_event.h"
#include "app/session/webrtc/files_channel.h"
#include "app/session/webrtc/ice_config.h"

namespace quelma {

class PeerBridge {
public:
  virtual ~PeerBridge() = default;

  // Events emitted while nobody listens are lost.
  [[nodiscard]] virtual Subscription listenEvents(std::function<void(const BridgeEvent&)> listener) = 0;
  // Each files channel once it is open, while it is the bridge's current one.
  [[nodiscard]] virtual Subscription listenFilesChannels(
      std::function<void(const std::shared_ptr<FilesChannel>&)> listener) = 0;

  // Fails with WebrtcError "invalid_state" while a peer exists or is being created, and with the
  // configuration's "webrtc_error" when the servers cannot make one.
  virtual QCoro::Task<void> createPeer(std::vector<IceServer> iceServers, SessionMode mode, bool relayOnly,
                                       PeerRole role, std::string sessionId) = 0;
  // These four fail with "invalid_state" when there is no peer connection.
  virtual QCoro::Task<SessionDescription> createOffer() = 0;
  virtual QCoro::Task<SessionDescription> createAnswer() = 0;
  virtual QCoro::Task<void> setRemoteDescription(SessionDescription description) = 0;
  virtual QCoro::Task<void> addIceCandidate(IceCandidate candidate) = 0;

  // One text message on the "input" channel when it is open; otherwise (or when the send fails)
  // nothing.
  virtual void sendInput(const std::string& text) = 0;
  void sendInput(const InputMessage& message) { sendInput(message.encode()); }
  // Host in control mode only, and only texts whose clipboard message fits.
  virtual void sendClipboard(const std::string& text) = 0;
  // Lowers a running host session to view (raising is not possible).
  virtual void setInputMode(SessionMode mode) = 0;
  // Safe without a peer.
  virtual QCoro::Task<void> closePeer() = 0;
};

}  // namespace quelma
