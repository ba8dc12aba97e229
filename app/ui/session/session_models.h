#pragma once
// What the session screens read from the two session models and what they ask of them. The live
// adapters (live_session_models.h) wrap HostSessionModel and ControllerSessionModel; widget tests
// give small doubles.

#include <optional>
#include <string>

#include "app/base/change_notifier.h"
#include "app/common/session_mode.h"
#include "app/protocol/input_message.h"
#include "app/session/controller/controller_session_model.h"
#include "app/session/files/transfer_view.h"
#include "app/session/host/host_state.h"
#include "app/session/webrtc/remote_video.h"

namespace quelma {

class HostScreenModel : public ChangeNotifier {
public:
  virtual const HostState& state() const = 0;
  virtual std::optional<std::string> notice() const = 0;
  virtual std::optional<std::string> acceptBlocker() const = 0;
  virtual std::optional<std::string> activeNote() const = 0;
  virtual SessionMode mode() const = 0;
  virtual bool hasLocalClipboard() const = 0;
  // A request is being answered without asking: busy although the state is still idle.
  virtual bool answeringOnItsOwn() const = 0;
  // The running session's file transfers, or none.
  virtual std::shared_ptr<FileTransfersModel> fileTransfers() const { return nullptr; }

  virtual void attach(const std::string& deviceId) = 0;
  virtual void accept(SessionMode mode) = 0;
  virtual void reject() = 0;
  virtual void stop() = 0;
  virtual void switchToViewOnly() = 0;
  virtual void clearNotice() = 0;
  // The invite consent dialog's answers.
  virtual void shareInvite() = 0;
  virtual void cancelInvite() = 0;
};

// The link this copy was started with: dead when it can no longer be used.
class LaunchLinkScreenModel : public ChangeNotifier {
public:
  virtual bool dead() const = 0;
  virtual void dismiss() = 0;
};

class ControllerScreenModel : public ChangeNotifier {
public:
  virtual const ControllerState& state() const = 0;
  virtual std::optional<std::string> notice() const = 0;
  virtual bool viewOnly() const = 0;
  virtual std::optional<std::string> viewOnlyNote() const = 0;
  virtual std::optional<std::string> stallWarning() const = 0;
  virtual std::optional<std::string> statsText() const = 0;
  virtual std::optional<RemoteVideo> remoteVideo() const = 0;
  virtual std::optional<std::string> peerName() const = 0;
  virtual std::optional<std::string> peerPlatform() const = 0;
  virtual bool drawAsPhone() const = 0;
  // Whether the model can connect with an unattended password.
  virtual bool supportsPassword() const = 0;
  // The running session's file transfers, or none.
  virtual std::shared_ptr<FileTransfersModel> fileTransfers() const { return nullptr; }

  // The typed text goes as typed: the model parses it.
  virtual void connect(const std::string& computerId, std::optional<std::string> password) = 0;
  virtual void cancel() = 0;
  virtual void disconnect(const std::string& reason) = 0;
  virtual void sendInput(const InputMessage& message) = 0;
  virtual void clearNotice() = 0;

  // The stall warning when there is one, else the view-only note.
  std::optional<std::string> warningLine() const {
    if (auto warning = stallWarning()) return warning;
    return viewOnlyNote();
  }
  bool remoteDrawsCursor() const { return peerPlatform() != std::optional<std::string>("android"); }
  bool peerIsAndroid() const { return peerPlatform() == std::optional<std::string>("android"); }
};

}  // namespace quelma
