#pragma once
// Turns the controller's physical key events, while the remote video has keyboard focus, into key
// messages. Keys are identified by their position (the USB HID usage of the physical key), never
// by the character they make, so the host's keyboard layout decides what is typed.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "app/input/physical_keys.h"
#include "app/protocol/input_message.h"

class QEvent;
class QKeyEvent;

namespace quelma {

// One key event as the mapper sees it.
struct KeyInputEvent {
  enum class Kind { down, repeat, up, other };

  KeyInputEvent() = default;
  KeyInputEvent(Kind kind, std::uint32_t usage, bool synthesized = false, std::string kindName = {})
      : kind(kind), usage(usage), synthesized(synthesized), kindName(std::move(kindName)) {}

  Kind kind = Kind::other;
  std::uint32_t usage = 0;  // page 7 in the upper 16 bits
  // Made by the local system rather than by a key (Qt: not spontaneous, i.e. not from the window
  // system).
  bool synthesized = false;
  std::string kindName;  // for the log, when the kind is other
};

class KeyboardInputMapper {
public:
  using Send = std::function<void(const InputMessage&)>;
  // Asked for each key going down with the keys held before it: true takes the key for this
  // side (it goes to the host neither down, repeated nor up).
  using LocalKeys = std::function<bool(std::uint32_t usage, const std::set<std::uint32_t>& held)>;

  explicit KeyboardInputMapper(Send send, NativeKeyCodes codes = platformNativeKeyCodes());

  // Always reports the event as handled, so that no key reaches the controller's own shortcuts
  // or text fields while the video has focus. Feed it the widget's own key events (KeyPress,
  // KeyRelease and ShortcutOverride), not copies.
  bool handle(QEvent& event);
  void handle(const KeyInputEvent& event);

  // Empties the held set without sending anything (the screen sends the release-all message).
  void forgetHeld() {
    _held.clear();
    _local.clear();
  }
  void setLocalKeys(LocalKeys localKeys) { _localKeys = std::move(localKeys); }

  const std::set<std::uint32_t>& held() const { return _held; }

private:
  void sendMessage(const InputMessage& message);
  void drop(const std::string& reason);

  Send _send;
  NativeKeyCodes _codes;
  std::set<std::uint32_t> _held;
  LocalKeys _localKeys;
  std::set<std::uint32_t> _local;  // down and taken here
  bool _firstMessageLogged = false;
  bool _firstDropLogged = false;
};

}  // namespace quelma
