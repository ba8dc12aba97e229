#pragma once
// Test doubles of the screens' session models: public fields for what they read, records of what
// the screens asked.

#include <vector>

#include "app/ui/session/session_models.h"

namespace quelma::testing {

class FakeHostModel final : public HostScreenModel {
public:
  HostState current = HostIdle{};
  std::optional<std::string> noticeText;
  std::optional<std::string> blocker;
  std::optional<std::string> note;
  SessionMode sessionMode = SessionMode::control;
  bool clipboard = true;
  bool onItsOwn = false;
  std::shared_ptr<FileTransfersModel> files;

  std::vector<std::string> attached;
  std::vector<SessionMode> accepted;
  int rejects = 0;
  int stops = 0;
  int viewOnlySwitches = 0;
  int inviteShares = 0;
  int inviteCancels = 0;

  void set(HostState state) {
    current = std::move(state);
    notifyListeners();
  }
  void changed() { notifyListeners(); }

  const HostState& state() const override { return current; }
  std::optional<std::string> notice() const override { return noticeText; }
  std::optional<std::string> acceptBlocker() const override { return blocker; }
  std::optional<std::string> activeNote() const override { return note; }
  SessionMode mode() const override { return sessionMode; }
  bool hasLocalClipboard() const override { return clipboard; }
  bool answeringOnItsOwn() const override { return onItsOwn; }
  std::shared_ptr<FileTransfersModel> fileTransfers() const override { return files; }
  void attach(const std::string& deviceId) override { attached.push_back(deviceId); }
  void accept(SessionMode mode) override { accepted.push_back(mode); }
  void reject() override { ++rejects; }
  void stop() override { ++stops; }
  void switchToViewOnly() override { ++viewOnlySwitches; }
  void clearNotice() override {
    if (!noticeText) return;
    noticeText.reset();
    notifyListeners();
  }
  void shareInvite() override { ++inviteShares; }
  void cancelInvite() override { ++inviteCancels; }
};

class FakeControllerModel final : public ControllerScreenModel {
public:
  ControllerState current = ControllerIdle{};
  std::optional<std::string> noticeText;
  bool onlyViewing = false;
  std::optional<std::string> note;
  std::optional<std::string> stall;
  std::optional<RemoteVideo> video;
  std::optional<std::string> name;
  std::optional<std::string> platform;
  bool phone = false;
  bool passwords = true;

  struct ConnectCall {
    std::string computerId;
    std::optional<std::string> password;
    bool operator==(const ConnectCall&) const = default;
  };
  std::vector<ConnectCall> connectCalls;
  int cancels = 0;
  std::vector<std::string> disconnects;
  std::vector<InputMessage> inputs;

  void set(ControllerState state) {
    current = std::move(state);
    notifyListeners();
  }
  void changed() { notifyListeners(); }

  const ControllerState& state() const override { return current; }
  std::optional<std::string> notice() const override { return noticeText; }
  bool viewOnly() const override { return onlyViewing; }
  std::optional<std::string> viewOnlyNote() const override { return note; }
  std::optional<std::string> stallWarning() const override { return stall; }
  std::optional<std::string> statsText() const override { return std::nullopt; }
  std::optional<RemoteVideo> remoteVideo() const override { return video; }
  std::optional<std::string> peerName() const override { return name; }
  std::optional<std::string> peerPlatform() const override { return platform; }
  bool drawAsPhone() const override { return phone; }
  bool supportsPassword() const override { return passwords; }
  void connect(const std::string& computerId, std::optional<std::string> password) override {
    connectCalls.push_back({computerId, std::move(password)});
  }
  void cancel() override { ++cancels; }
  void disconnect(const std::string& reason) override { disconnects.push_back(reason); }
  void sendInput(const InputMessage& message) override { inputs.push_back(message); }
  void clearNotice() override {
    if (!noticeText) return;
    noticeText.reset();
    notifyListeners();
  }
};

}  // namespace quelma::testing
