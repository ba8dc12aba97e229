#pragma once
// The controller's side of a peer: it adopts the host's "input" channel, shows the remote video
// through a renderer, and turns clipboard messages (also the legacy ones on the "files" channel)
// into clipboard events.

#include <functional>
#include <memory>
#include <optional>

#include "app/session/webrtc/peer_role_part.h"
#include "app/session/webrtc/remote_video.h"

namespace quelma {

class ControllerPeerPart final : public PeerRolePart, public std::enable_shared_from_this<ControllerPeerPart> {
public:
  struct Options {
    std::shared_ptr<WebrtcApi> api;
    bool files = false;
    // Runs a callback after the next frame is drawn (the renderer is disposed only then).
    std::function<void(std::function<void()>)> afterFrame;
  };

  ControllerPeerPart(PeerCore& core, Options options) : _core(core), _options(std::move(options)) {}
  // A part dropped without its teardown (the bridge itself going away) still frees its renderer.
  ~ControllerPeerPart() override;

  PeerRole role() const override { return PeerRole::controller; }
  QCoro::Task<std::shared_ptr<WebrtcDataChannel>> prepare(std::shared_ptr<WebrtcPeerConnection> connection) override;
  void incomingChannel(std::shared_ptr<WebrtcDataChannel> channel) override;
  void inputText(const std::string& text) override;
  bool takesFilesText(const std::string& text) override;
  void track(std::shared_ptr<MediaTrack> track) override;
  void releaseAfterClose() override;

private:
  void rendererChanged();

  PeerCore& _core;
  Options _options;
  std::shared_ptr<RemoteRenderer> _renderer;
  std::optional<int> _rendererListener;
  std::shared_ptr<MediaStream> _remoteStream;
  RemoteVideoTracker _videoTracker;
};

}  // namespace quelma
