#pragma once
// The side that views and drives: says "ready" soon and then every second for a minute, answers the first offer
// and repeats that answer for a repeated one, writes clipboard text it receives, and sends input.
#include "app/session/flow/peer_flow.h"
#include "app/session/webrtc/remote_video.h"

namespace quelma {

struct ControllerFlowCallbacks {
  std::function<void(std::int64_t roundTripMs)> onPing;
  std::function<void(const RemoteVideo&)> onRemoteVideo;
  std::function<void(std::optional<std::string> platform, std::optional<std::string> name)> onPeerInfo;
};

class ControllerPeerFlow final : public PeerFlow {
public:
  // "ready" goes out at once, again after 100 ms, then every 250 ms until 3 s, then on every whole
  // second under a minute. A first "ready" or offer lost while either side's subscription is still
  // joining (a failed join is retried after a second) then costs a fraction of a second, not a whole
  // period.
  static constexpr Duration readyInterval = std::chrono::seconds(1);
  static constexpr int readyTicks = 60;
  static constexpr Duration readyFirstRepeat = std::chrono::milliseconds(100);
  static constexpr Duration readyFastInterval = std::chrono::milliseconds(250);
  static constexpr Duration readyFastUntil = std::chrono::seconds(3);

  static std::shared_ptr<ControllerPeerFlow> create(PeerFlowInputs inputs, ControllerFlowCallbacks callbacks);

  void sendInput(const InputMessage& message);

  std::int64_t inputSent() const { return _sent; }
  std::int64_t inputDropped() const { return _dropped; }

private:
  ControllerPeerFlow(PeerFlowInputs inputs, ControllerFlowCallbacks callbacks)
      : PeerFlow(std::move(inputs)), _callbacks(std::move(callbacks)) {}

  void startRole() override;
  void handleRoleSignal(const SignalMessage& message) override;
  void handleConnectionState(PeerConnectionState state) override;
  void handleDataChannelState(bool open) override;
  void handleRemoteVideo(const RemoteVideo& video) override;
  void handleClipboard(const std::string& text) override;
  void handlePing(std::int64_t roundTripMs) override;
  void beforeDispose() override;
  void stopRoleTimers() override { _readyTimer.cancel(); }

  static Duration readyAt(int sent);
  void scheduleReady();
  QCoro::Task<void> answer(OfferSignal offer);
  QCoro::Task<void> writeClipboard(std::string text);

  ControllerFlowCallbacks _callbacks;
  bool _peerInfoReported = false;
  bool _inputOpen = false;
  std::int64_t _sent = 0;
  std::int64_t _dropped = 0;
  ScopedTimer _readyTimer;
  int _readySent = 0;  // after the first
  bool _answered = false;
  std::optional<AnswerSignal> _answer;
};

}  // namespace quelma
