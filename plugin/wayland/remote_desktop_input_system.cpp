#include "plugin/wayland/remote_desktop_input_system.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>
#include <algorithm>
#include <array>
#include <cstdlib>

#include "plugin/core/evdev_key_codes.h"

namespace quelma::plugin {
namespace {

constexpr int kWheelDelta = 120;
// linux/input-event-codes.h
constexpr int kButtonLeft = 0x110;
constexpr int kButtonRight = 0x111;
constexpr int kButtonMiddle = 0x112;
constexpr unsigned kAxisVertical = 0;
constexpr unsigned kAxisHorizontal = 1;

// The evdev codes of the modifiers, in ModifierKey order.
constexpr std::array<std::uint32_t, 8> kModifierCodes = {42, 54, 29, 97, 56, 100, 125, 126};

// A PipeWire node id, as the portal names its streams.
bool isNodeId(const std::string& text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isDBusObjectPath(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.size() > 1024) return false;
  return std::all_of(path.begin(), path.end(), [](char c) {
    return c == '/' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

RemoteDesktopInputSystem::RemoteDesktopInputSystem(InputLog log) : _log(std::move(log)) {}

void RemoteDesktopInputSystem::setRemoteDesktopTarget(const RemoteDesktopTarget& target) {
  RemoteDesktopTarget checked = target;
  const bool valid =
      checked.service.empty() || (isDBusObjectPath(checked.session) && checked.width > 0 && checked.height > 0 &&
                                  checked.width <= 65536 && checked.height <= 65536 &&
                                  ((checked.service == "mutter" && isDBusObjectPath(checked.stream)) ||
                                   (checked.service == "portal" && isNodeId(checked.stream))));
  if (!valid) {
    if (_log) _log("input: a remote-desktop session that cannot be driven was named; input is not injected");
    checked = {};
    checked.service = "none";  // keeps input away from the X display while the screen is Wayland's
  }
  std::lock_guard guard(_lock);
  _target = std::move(checked);
}

bool RemoteDesktopInputSystem::hasTarget() const {
  std::lock_guard guard(_lock);
  return !_target.service.empty();
}

RemoteDesktopTarget RemoteDesktopInputSystem::target() const {
  std::lock_guard guard(_lock);
  return _target;
}

DisplaySize RemoteDesktopInputSystem::primaryDisplaySize() {
  const auto current = target();
  return {current.width, current.height};
}

bool RemoteDesktopInputSystem::isModifierDown(ModifierKey modifier) {
  return _keysDown.contains(kModifierCodes[static_cast<std::size_t>(modifier)]);
}

SendResult RemoteDesktopInputSystem::send(std::span<const InjectedEvent> events) {
  const auto current = target();
  if (current.service != "mutter" && current.service != "portal") return {0, 0};
  std::uint32_t sent = 0;
  for (const auto& event : events) {
    if (sendOne(current, event)) ++sent;
  }
  return {sent, 0};
}

bool RemoteDesktopInputSystem::post(const RemoteDesktopTarget& target, const char* method,
                                    const QList<QVariant>& arguments) {
  QDBusMessage message;
  QList<QVariant> all;
  if (target.service == "mutter") {
    message = QDBusMessage::createMethodCall("org.gnome.Mutter.RemoteDesktop", QString::fromStdString(target.session),
                                             "org.gnome.Mutter.RemoteDesktop.Session", method);
    all = arguments;
  } else {
    message = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                             "org.freedesktop.portal.RemoteDesktop", method);
    all = {QVariant::fromValue(QDBusObjectPath(QString::fromStdString(target.session))), QVariantMap()};
    all.append(arguments);
  }
  message.setArguments(all);
  message.setAutoStartService(false);
  const bool sent = QDBusConnection::sessionBus().send(message);
  if (!sent && !_sendFailureLogged && _log) {
    _sendFailureLogged = true;
    _log("input: the session bus took no input event for the remote-desktop session; further ones are silent");
  }
  return sent;
}

bool RemoteDesktopInputSystem::sendOne(const RemoteDesktopTarget& target, const InjectedEvent& event) {
  const bool mutter = target.service == "mutter";
  if (event.kind == InjectedEvent::Kind::key) {
    const auto code =
        evdevCodeForScanCode(static_cast<std::uint8_t>(event.scan & 0xFF), (event.flags & kKeyExtended) != 0);
    if (code == 0) return false;
    return key(target, code, (event.flags & kKeyUp) == 0);
  }
  bool any = false;
  if ((event.flags & kPointerMove) != 0 && (event.flags & kPointerAbsolute) != 0) {
    const double x = std::clamp(event.dx, 0, 65535) * static_cast<double>(std::max(target.width - 1, 0)) / 65535.0;
    const double y = std::clamp(event.dy, 0, 65535) * static_cast<double>(std::max(target.height - 1, 0)) / 65535.0;
    if (mutter) {
      any = post(target, "NotifyPointerMotionAbsolute", {QString::fromStdString(target.stream), x, y});
    } else {
      const auto node = static_cast<std::uint32_t>(std::strtoul(target.stream.c_str(), nullptr, 10));
      any = post(target, "NotifyPointerMotionAbsolute", {QVariant::fromValue(node), x, y});
    }
  }
  const struct {
    std::uint32_t flag;
    int code;
    bool down;
  } buttons[] = {{kPointerLeftDown, kButtonLeft, true},     {kPointerLeftUp, kButtonLeft, false},
                 {kPointerRightDown, kButtonRight, true},   {kPointerRightUp, kButtonRight, false},
                 {kPointerMiddleDown, kButtonMiddle, true}, {kPointerMiddleUp, kButtonMiddle, false}};
  for (const auto& entry : buttons) {
    if ((event.flags & entry.flag) != 0) any = button(target, entry.code, entry.down) || any;
  }
  const int notches = event.wheelData / kWheelDelta;
  // The services count steps down and to the right; our wheel counts up and to the right.
  if ((event.flags & kPointerWheel) != 0 && notches != 0) any = axis(target, kAxisVertical, -notches) || any;
  if ((event.flags & kPointerHorizontalWheel) != 0 && notches != 0) {
    any = axis(target, kAxisHorizontal, notches) || any;
  }
  return any;
}

bool RemoteDesktopInputSystem::key(const RemoteDesktopTarget& target, std::uint32_t code, bool down) {
  const bool sent = target.service == "mutter"
                        ? post(target, "NotifyKeyboardKeycode", {QVariant::fromValue(code), down})
                        : post(target, "NotifyKeyboardKeycode",
                               {QVariant::fromValue(static_cast<int>(code)), QVariant::fromValue(down ? 1u : 0u)});
  if (sent) {
    if (down) {
      _keysDown.insert(code);
    } else {
      _keysDown.erase(code);
    }
  }
  return sent;
}

bool RemoteDesktopInputSystem::button(const RemoteDesktopTarget& target, int code, bool down) {
  if (target.service == "mutter") return post(target, "NotifyPointerButton", {code, down});
  return post(target, "NotifyPointerButton", {code, QVariant::fromValue(down ? 1u : 0u)});
}

bool RemoteDesktopInputSystem::axis(const RemoteDesktopTarget& target, unsigned axisNumber, int steps) {
  return post(target, "NotifyPointerAxisDiscrete", {QVariant::fromValue(axisNumber), steps});
}

}  // namespace quelma::plugin
