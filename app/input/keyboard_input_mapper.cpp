#include "app/input/keyboard_input_mapper.h"

#include <QKeyEvent>
#include <cstdio>

#include "app/base/log.h"

namespace quelma {
namespace {

constexpr std::uint32_t kFirstKeyboardUsage = 0x70000;
constexpr std::uint32_t kLastKeyboardUsage = 0x700FF;
constexpr std::uint32_t kCapsLockUsage = 0x70039;

std::string kindText(KeyInputEvent::Kind kind) {
  switch (kind) {
    case KeyInputEvent::Kind::down: return "down";
    case KeyInputEvent::Kind::repeat: return "repeat";
    case KeyInputEvent::Kind::up: return "up";
    case KeyInputEvent::Kind::other: return "other";
  }
  return "other";
}

}  // namespace

KeyboardInputMapper::KeyboardInputMapper(Send send, NativeKeyCodes codes) : _send(std::move(send)), _codes(codes) {}

bool KeyboardInputMapper::handle(QEvent& event) {
  if (event.type() == QEvent::ShortcutOverride) {
    // Accepting it keeps the controller's shortcuts from taking the key: its press follows.
    event.accept();
    return true;
  }
  KeyInputEvent key;
  key.synthesized = !event.spontaneous();
  if (event.type() == QEvent::KeyPress || event.type() == QEvent::KeyRelease) {
    const auto& keyEvent = static_cast<const QKeyEvent&>(event);
    if (event.type() == QEvent::KeyRelease && keyEvent.isAutoRepeat()) {
      // X11 reports each auto-repeat as a release and a press; the release is not a key going up.
      event.accept();
      return true;
    }
    key.usage = hidUsageForNativeScanCode(_codes, keyEvent.nativeScanCode());
    key.kind = event.type() == QEvent::KeyRelease ? KeyInputEvent::Kind::up
               : keyEvent.isAutoRepeat()          ? KeyInputEvent::Kind::repeat
                                                  : KeyInputEvent::Kind::down;
  } else {
    key.kindName = "QEvent::Type " + std::to_string(static_cast<int>(event.type()));
  }
  handle(key);
  event.accept();
  return true;
}

void KeyboardInputMapper::handle(const KeyInputEvent& event) {
  const std::uint32_t usage = event.usage;
  if (usage < kFirstKeyboardUsage || usage > kLastKeyboardUsage) {
    char text[32];
    std::snprintf(text, sizeof text, "usage 0x%08x", static_cast<unsigned>(usage));
    drop(text);
    return;
  }
  if (usage == kCapsLockUsage) {
    // Caps Lock would toggle the host's state out of step with the controller's.
    drop("caps lock");
    return;
  }
  if (event.synthesized && event.kind != KeyInputEvent::Kind::up) {
    drop("synthesized " + kindText(event.kind));
    return;
  }
  if (_local.contains(usage)) {
    if (event.kind == KeyInputEvent::Kind::up) _local.erase(usage);
    return;
  }
  if (event.kind == KeyInputEvent::Kind::down && !_held.contains(usage) && _localKeys && _localKeys(usage, _held)) {
    _local.insert(usage);
    return;
  }
  switch (event.kind) {
    case KeyInputEvent::Kind::down:
      _held.insert(usage);
      sendMessage(KeyDownInput{usage, false});
      return;
    case KeyInputEvent::Kind::repeat:
      _held.insert(usage);
      sendMessage(KeyDownInput{usage, true});
      return;
    case KeyInputEvent::Kind::up:
      // A key pressed before the video had focus, or already let go by a release-all, is not
      // the host's to release.
      if (_held.erase(usage) == 0) {
        drop("up for a key that is not held");
        return;
      }
      sendMessage(KeyUpInput{usage});
      return;
    case KeyInputEvent::Kind::other:
      drop("unknown event " + (event.kindName.empty() ? kindText(event.kind) : event.kindName));
      return;
  }
}

void KeyboardInputMapper::sendMessage(const InputMessage& message) {
  if (!_firstMessageLogged) {
    _firstMessageLogged = true;
    appLog("sending, first key message " + message.encode());
  }
  _send(message);
}

void KeyboardInputMapper::drop(const std::string& reason) {
  if (_firstDropLogged) return;
  _firstDropLogged = true;
  appLog("dropped a key event (" + reason + "); further drops are silent");
}

}  // namespace quelma
