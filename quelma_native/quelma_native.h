#pragma once
// The application's side of the native channel "quelma_native/methods": one operation per method.
// It holds no state of its own and catches nothing: a coded error, a missing plug-in or a refused
// argument reaches the caller as an exception, and the caller decides.

#include <QCoro/QCoroTask>
#include <optional>
#include <string>

#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "channels/native_methods.h"
#include "quelma_native/native_errors.h"

namespace quelma {

struct PermissionStatus {
  bool screenRecording = false;
  bool inputControl = false;
  bool operator==(const PermissionStatus&) const = default;
};

enum class PrivacyPane { screenRecording, accessibility };

class QuelmaNative {
public:
  static constexpr const char* channelName = native_methods::channel;

  explicit QuelmaNative(channels::BinaryMessenger& messenger) : _messenger(messenger) {}

  QCoro::Task<std::string> getComputerName() const;
  QCoro::Task<PermissionStatus> getPermissions() const;
  QCoro::Task<void> openPrivacySettings(PrivacyPane pane) const;
  QCoro::Task<void> quit() const;
  QCoro::Task<void> injectInput(std::string json) const;
  QCoro::Task<void> setPeerConnected(bool connected) const;
  // Where injected positions land: the whole desktop (`all`), else the rectangle given, or the
  // primary monitor for an empty one.
  QCoro::Task<void> setInputArea(bool all, int x, int y, int width, int height) const;
  // Throws NativeArgumentError at the call, without sending, for anything but "view" or "control".
  QCoro::Task<void> setInputMode(std::string mode) const;
  QCoro::Task<void> releaseHeldInput(std::string reason) const;
  // The remote-desktop session injected input goes through (Wayland), with the stream it targets
  // and that stream's size; an empty `service` clears it, and input goes to the X display again.
  QCoro::Task<void> setInputTarget(std::string service, std::string session, std::string stream, int width,
                                   int height) const;
  QCoro::Task<std::int64_t> clipboardChangeCount() const;
  QCoro::Task<std::optional<std::string>> clipboardRead() const;
  QCoro::Task<void> clipboardWrite(std::string text) const;
  QCoro::Task<void> setAlwaysOnTop(bool onTop) const;
  QCoro::Task<void> showWindow() const;
  QCoro::Task<bool> launchAtLogin() const;
  QCoro::Task<void> setLaunchAtLogin(bool enabled) const;
  QCoro::Task<void> setKeepRunning(bool keepRunning) const;

  // Calls any method and returns its success value, failing as the operations above do.
  QCoro::Task<channels::EncodableValue> call(std::string method, channels::EncodableValue arguments = {}) const;

private:
  QCoro::Task<void> callVoid(std::string method, channels::EncodableValue arguments = {}) const;

  channels::BinaryMessenger& _messenger;
};

}  // namespace quelma
