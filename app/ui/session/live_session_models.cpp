#include "app/ui/session/live_session_models.h"

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

namespace {

void logFailure(const char* what, std::exception_ptr error) {
  appLog(std::string("ui: ") + what + " failed: " + describe(error));
}

}  // namespace

LiveHostScreenModel::LiveHostScreenModel(std::shared_ptr<HostSessionModel> model)
    : _model(std::move(model)), _relay(_model->addListener([this] { notifyListeners(); })) {}

void LiveHostScreenModel::attach(const std::string& deviceId) {
  if (_model->attachedDeviceId() == deviceId) return;
  _model->attach(deviceId);
}

void LiveHostScreenModel::accept(SessionMode mode) {
  spawn(_model->accept(mode), [](std::exception_ptr e) { logFailure("accept", e); });
}

void LiveHostScreenModel::reject() {
  spawn(_model->reject(), [](std::exception_ptr e) { logFailure("reject", e); });
}

void LiveHostScreenModel::shareInvite() {
  spawn(_model->shareInvite(), [](std::exception_ptr e) { logFailure("share invite", e); });
}

LiveControllerScreenModel::LiveControllerScreenModel(std::shared_ptr<ControllerSessionModel> model)
    : _model(std::move(model)), _relay(_model->addListener([this] { notifyListeners(); })) {}

std::optional<std::string> LiveControllerScreenModel::stallWarning() const { return _model->stallWarning(); }
std::optional<std::string> LiveControllerScreenModel::statsText() const { return _model->statsText(); }
std::optional<RemoteVideo> LiveControllerScreenModel::remoteVideo() const { return _model->remoteVideo(); }
std::optional<std::string> LiveControllerScreenModel::peerName() const { return _model->peerName(); }
bool LiveControllerScreenModel::drawAsPhone() const { return _model->drawAsPhone(); }
bool LiveControllerScreenModel::supportsPassword() const { return true; }

void LiveControllerScreenModel::connect(const std::string& computerId, std::optional<std::string> password) {
  spawn(_model->connect(computerId, std::move(password)), [](std::exception_ptr e) { logFailure("connect", e); });
}

void LiveControllerScreenModel::cancel() {
  spawn(_model->cancel(), [](std::exception_ptr e) { logFailure("cancel", e); });
}

}  // namespace quelma
