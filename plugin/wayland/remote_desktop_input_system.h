#pragma once
// The input system of a Wayland desktop: pointer and key events posted on the remote-desktop
// session that shares the screen (the GNOME compositor's own interface, or the XDG desktop
// portal's), pointer positions onto the shared stream. The compositor turns the key codes into
// characters with the desktop's own layout, as it would for a key pressed here.
//
// D-Bus goes through the process's session-bus connection, the one the application's capture
// created the session on: a session takes input only from its own connection. Calls are sent
// without waiting for their answers (they have none worth waiting for), in order.

#include <QList>
#include <QVariant>
#include <mutex>
#include <set>

#include "plugin/core/input_system.h"

namespace quelma::plugin {

// Whether `path` is a D-Bus object path a session can have (checked before it is used as one).
bool isDBusObjectPath(const std::string& path);

class RemoteDesktopInputSystem final : public InputSystem {
public:
  explicit RemoteDesktopInputSystem(InputLog log);

  void setRemoteDesktopTarget(const RemoteDesktopTarget& target) override;
  // Whether a session is named (any thread).
  bool hasTarget() const;

  SendResult send(std::span<const InjectedEvent> events) override;
  // The desktop does not tell where its pointer is.
  std::optional<CursorPoint> cursorPosition() override { return std::nullopt; }
  DisplaySize primaryDisplaySize() override;
  // Positions map onto the shared stream itself, whatever the monitors.
  int monitorCount() override { return 1; }
  // A Wayland client cannot read the keyboard's state: the keys this system holds down.
  bool isModifierDown(ModifierKey key) override;

private:
  RemoteDesktopTarget target() const;
  bool post(const RemoteDesktopTarget& target, const char* method, const QList<QVariant>& arguments);
  bool sendOne(const RemoteDesktopTarget& target, const InjectedEvent& event);
  bool key(const RemoteDesktopTarget& target, std::uint32_t code, bool down);
  bool button(const RemoteDesktopTarget& target, int code, bool down);
  bool axis(const RemoteDesktopTarget& target, unsigned axis, int steps);

  InputLog _log;
  mutable std::mutex _lock;
  RemoteDesktopTarget _target;
  std::set<std::uint32_t> _keysDown;  // injection thread
  bool _sendFailureLogged = false;
};

}  // namespace quelma::plugin
