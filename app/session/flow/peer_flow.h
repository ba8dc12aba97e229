#pragma once
// The WebRTC side of one session on one computer: opens the peer connection through the bridge,
// negotiates it over the session's signaling channel, relays candidates, watches the connection,
// marks the session active once it is up, and calls its owner back about what the owner decides.
// It never changes the owner's state itself.
//
// The negotiation needs no acknowledgement from the realtime service and works whichever side joins
// first: the host offers at once and again whenever it hears "ready"; the controller says "ready"
// every second for a minute and repeats its one answer for a repeated offer.
#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/backend/sessions/session_repository.h"
#include "app/backend/signaling/signaling_channel.h"
#include "app/base/clock.h"
#include "app/base/completer.h"
#include "app/base/subscription.h"
#include "app/session/clipboard/local_clipboard.h"
#include "app/session/webrtc/peer_bridge.h"

namespace quelma {

using IceResolver = std::function<QCoro::Task<IceConfig>()>;

struct PeerFlowInputs {
  std::shared_ptr<SignalingChannel> channel;  // owned and closed by the flow from now on
  LocalClipboard* clipboard = nullptr;        // none: no clipboard sync
  std::function<bool()> clipboardAllowed;
  IceResolver iceResolver;
  SessionMode mode = SessionMode::control;
  std::function<void(const std::string& reason)> onEnd;
  // Empty when file transfer is not supported.
  std::function<void(const std::shared_ptr<FilesChannel>&)> onFilesChannel;
  std::function<void(const std::string& reason)> onPeerBye;
  std::function<void(const PeerStats&)> onStats;
  // A copy too large for the message size the viewer's channel takes (host only).
  std::function<void(std::size_t messageBytes, std::size_t limitBytes)> onClipboardNotSent;
  PeerBridge* bridge = nullptr;
  std::string sessionId;
  SessionBackend* sessions = nullptr;
  Clock* clock = nullptr;
};

class PeerFlow : public std::enable_shared_from_this<PeerFlow> {
public:
  static constexpr Duration disconnectGrace = std::chrono::seconds(10);

  virtual ~PeerFlow() = default;
  PeerFlow(const PeerFlow&) = delete;
  PeerFlow& operator=(const PeerFlow&) = delete;

  void start();
  // Sends a "bye" without waiting; does not end the flow.
  void sendBye(const std::string& reason);
  // Idempotent; owners that do not wait hand it to spawn().
  QCoro::Task<void> dispose();

  bool disposed() const { return _disposed; }
  bool connectedOnce() const { return _connectedOnce; }
  bool peerCreated() const { return _peerCreated; }

protected:
  explicit PeerFlow(PeerFlowInputs inputs) : _in(std::move(inputs)) {}

  // What each side adds.
  virtual void startRole() = 0;
  virtual void handleRoleSignal(const SignalMessage& message) = 0;
  virtual void handleOwnCandidate(const IceSignal& signal) { send(signal); }
  virtual void handleConnectionState(PeerConnectionState) {}
  virtual void handleDataChannelState(bool open) = 0;
  virtual void handleCaptureError(const std::string& message);
  virtual void handleRemoteVideo(const RemoteVideo&);
  virtual void handleClipboard(const std::string&) {}
  virtual void handlePing(std::int64_t) {}
  virtual void beforeDispose() {}
  virtual void stopRoleTimers() {}

  // The ICE configuration for the peer; nothing when the set-up stops (disposed, or relay-only
  // without a relay, which ends the flow with "relay_unavailable").
  QCoro::Task<std::optional<IceConfig>> iceForPeer();
  void peerCreatedNow();
  void send(SignalMessage message);
  void end(const std::string& reason);
  void setupFailed(const std::string& error);
  static void log(const std::string& line);

  PeerFlowInputs _in;
  bool _disposed = false;

private:
  void handleSignal(const SignalMessage& message);
  void handleRemoteCandidate(const IceSignal& signal);
  void handleEvent(const BridgeEvent& event);
  void connectionState(PeerConnectionState state);
  void signalingLost(std::exception_ptr error);
  QCoro::Task<void> addCandidate(IceCandidate candidate);
  QCoro::Task<void> resolveIce();

  Subscription _signals;
  Subscription _events;
  Subscription _filesChannels;
  ScopedTimer _disconnectTimer;
  bool _ended = false;
  bool _connectedOnce = false;
  bool _peerCreated = false;
  bool _disposeStarted = false;
  std::vector<IceCandidate> _waitingCandidates;
  std::set<std::tuple<std::string, std::optional<std::string>, std::optional<int>>> _seenCandidates;
  std::optional<Completer<IceConfig>> _iceRequest;
};

}  // namespace quelma
