#pragma once
// The side that shares its screen: offers at once, re-offers (with its candidates) on "ready",
// applies the first answer only, and runs clipboard sync while the input channel is open.
#include "app/common/platform.h"
#include "app/session/clipboard/clipboard_watcher.h"
#include "app/session/flow/peer_flow.h"

namespace quelma {

class HostPeerFlow final : public PeerFlow {
public:
  static std::shared_ptr<HostPeerFlow> create(PeerFlowInputs inputs, QuelmaPlatform platform);
  // The session mode dropped to view: the clipboard watcher re-asks the clip test now.
  void clipboardModeChanged();

  bool answerApplied() const { return _answerApplied; }

private:
  HostPeerFlow(PeerFlowInputs inputs, QuelmaPlatform platform) : PeerFlow(std::move(inputs)), _platform(platform) {}

  void startRole() override;
  void handleRoleSignal(const SignalMessage& message) override;
  void handleOwnCandidate(const IceSignal& signal) override;
  void handleDataChannelState(bool open) override;
  void handleCaptureError(const std::string& message) override;
  void stopRoleTimers() override;

  QCoro::Task<void> makeOffer();
  QCoro::Task<void> applyAnswer(std::string sdp);

  QuelmaPlatform _platform;
  std::shared_ptr<ClipboardWatcher> _watcher;
  std::optional<OfferSignal> _offer;
  bool _answerApplied = false;
  std::vector<IceSignal> _sentCandidates;
};

}  // namespace quelma
