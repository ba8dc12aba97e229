#pragma once
// The screens' view of the live session models.

#include <memory>

#include "app/base/subscription.h"
#include "app/session/host/host_session_model.h"
#include "app/ui/session/session_models.h"

namespace quelma {

class LiveHostScreenModel final : public HostScreenModel {
public:
  explicit LiveHostScreenModel(std::shared_ptr<HostSessionModel> model);

  const HostState& state() const override { return _model->state(); }
  std::optional<std::string> notice() const override { return _model->notice(); }
  std::optional<std::string> acceptBlocker() const override { return _model->acceptBlocker(); }
  std::optional<std::string> activeNote() const override { return _model->activeNote(); }
  SessionMode mode() const override { return _model->mode(); }
  bool hasLocalClipboard() const override { return _model->hasLocalClipboard(); }
  bool answeringOnItsOwn() const override { return _model->answeringOnItsOwn(); }
  std::shared_ptr<FileTransfersModel> fileTransfers() const override { return _model->fileTransfers(); }

  void attach(const std::string& deviceId) override;
  void accept(SessionMode mode) override;
  void reject() override;
  void stop() override { _model->stop(); }
  void switchToViewOnly() override { _model->switchToViewOnly(); }
  void clearNotice() override { _model->clearNotice(); }
  void shareInvite() override;
  void cancelInvite() override { _model->cancelInvite(); }

  HostSessionModel& model() const { return *_model; }

private:
  std::shared_ptr<HostSessionModel> _model;
  Subscription _relay;
};

class LiveControllerScreenModel final : public ControllerScreenModel {
public:
  explicit LiveControllerScreenModel(std::shared_ptr<ControllerSessionModel> model);

  const ControllerState& state() const override { return _model->state(); }
  std::optional<std::string> notice() const override { return _model->notice(); }
  bool viewOnly() const override { return _model->viewOnly(); }
  std::optional<std::string> viewOnlyNote() const override { return _model->viewOnlyNote(); }
  std::optional<std::string> stallWarning() const override;
  std::optional<std::string> statsText() const override;
  std::optional<RemoteVideo> remoteVideo() const override;
  std::optional<std::string> peerName() const override;
  std::optional<std::string> peerPlatform() const override { return _model->peerPlatform(); }
  bool drawAsPhone() const override;
  bool supportsPassword() const override;
  std::shared_ptr<FileTransfersModel> fileTransfers() const override { return _model->fileTransfers(); }

  void connect(const std::string& computerId, std::optional<std::string> password) override;
  void cancel() override;
  void disconnect(const std::string& reason) override { _model->disconnect(reason); }
  void sendInput(const InputMessage& message) override { _model->sendInput(message); }
  void clearNotice() override { _model->clearNotice(); }

  ControllerSessionModel& model() const { return *_model; }

private:
  std::shared_ptr<ControllerSessionModel> _model;
  Subscription _relay;
};

}  // namespace quelma
