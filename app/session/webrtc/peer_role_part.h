#pragma once
// How the peer bridge splits by role. The bridge itself is the shared core: the peer connection,
// the "input" and "files" channels, the ping, liveness, statistics and the event stream. What only
// one role does (the host's capture, input sink and clipboard sending; the controller's renderer,
// channel adoption and clipboard receiving) lives in a role part, made afresh for each peer and
// dropped with it, so neither role carries the other's state.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/session_mode.h"
#include "app/session/webrtc/bridge_event.h"
#include "app/session/webrtc/peer_stats.h"
#include "app/session/webrtc/webrtc_api.h"

namespace quelma {

class PeerRolePart;

// What a role part may ask of the core. Only valid while the part is the core's current one; a part
// checks isCurrent(this) after every wait.
class PeerCore {
public:
  virtual bool isCurrent(const PeerRolePart* part) const = 0;
  virtual void publish(BridgeEvent event) = 0;
  // One text message on the "input" channel when it is open; otherwise nothing.
  virtual void sendInput(const std::string& text) = 0;
  // The largest message the "input" channel carries (as negotiated), or nothing without a channel.
  virtual std::optional<std::size_t> inputMessageLimit() const = 0;
  // Makes `channel` this peer's "input" channel (the controller adopts the host's).
  virtual void useInputChannel(std::shared_ptr<WebrtcDataChannel> channel) = 0;
  // Adopts `channel` as this peer's "files" channel; false (and nothing done) when one is adopted.
  virtual bool adoptFilesChannel(std::shared_ptr<WebrtcDataChannel> channel) = 0;
  // A text as if it had arrived on the "input" channel (ping first, then the part).
  virtual void handleInputText(const std::string& text) = 0;

protected:
  ~PeerCore() = default;
};

class PeerRolePart {
public:
  virtual ~PeerRolePart() = default;
  virtual PeerRole role() const = 0;

  // While the peer is being created, after the core registered its callbacks. The host makes its
  // "input" channel here and returns it (failing with WebrtcError when it cannot); the controller
  // starts its remote video and returns nothing.
  virtual QCoro::Task<std::shared_ptr<WebrtcDataChannel>> prepare(std::shared_ptr<WebrtcPeerConnection> connection) = 0;
  // Once the peer is stored (the host starts its capture; failures are reported, never thrown).
  virtual QCoro::Task<void> started(std::shared_ptr<WebrtcPeerConnection>) { co_return; }

  // A channel the far side opened.
  virtual void incomingChannel(std::shared_ptr<WebrtcDataChannel> channel) = 0;
  virtual void inputChannelChanged(bool /*open*/) {}
  // An "input" channel text that was no ping-protocol message.
  virtual void inputText(const std::string& text) = 0;
  // Whether a text frame of the "files" channel belongs to the "input" rules instead.
  virtual bool takesFilesText(const std::string&) { return false; }
  virtual void connectionChanged(PeerConnectionState) {}
  virtual void statsSampled(const TranslatedStats&) {}
  virtual void track(std::shared_ptr<MediaTrack>) {}
  virtual void monitorsChanged(const MonitorsMessage&) {}

  virtual void sendClipboard(const std::string&) {}
  virtual void lowerToView() {}
  virtual SessionMode mode() const { return SessionMode::view; }
  virtual std::uint64_t viewModeDrops() const { return 0; }

  // Teardown, in the core's order: first, before anything is released; then before and after the
  // peer connection closes. Each step runs quietly (a failure is logged, the rest still runs).
  virtual void closing() {}
  virtual void releaseBeforeClose() {}
  virtual void releaseAfterClose() {}
};

}  // namespace quelma

namespace quelma {

// Runs one teardown step: a failure is logged ("teardown step failed: ") and swallowed.
void quietly(const std::function<void()>& step);

}  // namespace quelma
