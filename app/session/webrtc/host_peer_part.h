#pragma once
// The host's side of a peer: it shares the screen, creates the "input" channel, hands received
// input to the host input sink (only releases while in view mode), sends clipboard text, adopts
// the one "files" channel the controller opens, and watches that the capture sends frames.

#include <memory>

#include "app/base/clock.h"
#include "app/session/webrtc/capture_source.h"
#include "app/session/webrtc/host_input_sink.h"
#include "app/session/webrtc/media/monitor_choice.h"
#include "app/session/webrtc/peer_role_part.h"

namespace quelma {

class HostPeerPart final : public PeerRolePart, public std::enable_shared_from_this<HostPeerPart> {
public:
  static constexpr int noFrameLimit = 3;

  struct Options {
    std::shared_ptr<CaptureSource> capture;
    std::shared_ptr<HostInputSink> sink;  // may be absent
    bool files = false;
    SessionMode mode = SessionMode::view;
    // Whether the computer's sound goes with the picture (asked as each session starts); none: no.
    std::function<bool()> shareSound;
    // Paces the controller's monitor picks; none: each is taken at once.
    Clock* clock = nullptr;
  };

  HostPeerPart(PeerCore& core, Options options) : _core(core), _options(std::move(options)) {}

  PeerRole role() const override { return PeerRole::host; }
  QCoro::Task<std::shared_ptr<WebrtcDataChannel>> prepare(std::shared_ptr<WebrtcPeerConnection> connection) override;
  QCoro::Task<void> started(std::shared_ptr<WebrtcPeerConnection> connection) override;
  void incomingChannel(std::shared_ptr<WebrtcDataChannel> channel) override;
  void inputChannelChanged(bool open) override;
  void inputText(const std::string& text) override;
  void connectionChanged(PeerConnectionState state) override;
  void statsSampled(const TranslatedStats& stats) override;
  void monitorsChanged(const MonitorsMessage& monitors) override;
  void sendClipboard(const std::string& text) override;
  void lowerToView() override;
  SessionMode mode() const override { return _options.mode; }
  std::uint64_t viewModeDrops() const override { return _viewModeDrops; }
  void closing() override;
  void releaseBeforeClose() override;

private:
  QCoro::Task<void> addSound(std::shared_ptr<WebrtcPeerConnection> connection);
  void reportCaptureError(const std::string& message);
  void takePick(const MonitorChoice& choice);
  void scheduleHeldPick();
  void takeHeldPick();

  PeerCore& _core;
  Options _options;
  std::uint64_t _viewModeDrops = 0;
  bool _missingSinkNoted = false;
  bool _monitorPickNoted = false;
  std::weak_ptr<WebrtcPeerConnection> _connection;
  media::MonitorPickPacer _picks;
  ScopedTimer _pickTimer;
  // The last list the capture gave, sent again whenever the channel opens.
  std::optional<MonitorsMessage> _monitors;
  std::optional<InputArea> _inputArea;
  std::shared_ptr<MediaStream> _localStream;
  int _noFrameSamples = 0;
  bool _frameSeen = false;
  bool _captureErrorReported = false;
  bool _inputTargetSet = false;
};

}  // namespace quelma
