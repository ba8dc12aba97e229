#pragma once
// The messages of the "input" data channel: what the controller's pointer and keyboard mappers
// produce and the host's native injector performs. Each message travels as one compact JSON text
// whose member "t" names its type; the host application passes the text on unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quelma {

// Positions are normalised to the remote screen image: 0 is the left (top) edge, 1 the right
// (bottom) edge. Buttons: 0 primary, 1 secondary, 2 middle.
struct MouseMoveInput {
  double x = 0;
  double y = 0;
  friend bool operator==(const MouseMoveInput&, const MouseMoveInput&) = default;
};

struct MouseDownInput {
  int button = 0;
  double x = 0;
  double y = 0;
  friend bool operator==(const MouseDownInput&, const MouseDownInput&) = default;
};

struct MouseUpInput {
  int button = 0;
  double x = 0;
  double y = 0;
  friend bool operator==(const MouseUpInput&, const MouseUpInput&) = default;
};

// Scroll amounts in the controller's logical pixels; positive dy scrolls down, positive dx right.
struct ScrollInput {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const ScrollInput&, const ScrollInput&) = default;
};

// `hid` is the USB HID usage of the physical key: page 7 in the upper 16 bits, the usage id below.
struct KeyDownInput {
  std::uint32_t hid = 0;
  bool repeat = false;
  friend bool operator==(const KeyDownInput&, const KeyDownInput&) = default;
};

struct KeyUpInput {
  std::uint32_t hid = 0;
  friend bool operator==(const KeyUpInput&, const KeyUpInput&) = default;
};

// Lets go of every button and key the host holds for the controller.
struct ReleaseAllInput {
  friend bool operator==(const ReleaseAllInput&, const ReleaseAllInput&) = default;
};

// One input message: an immutable value of exactly one of the seven kinds above.
class InputMessage {
public:
  using Variant = std::variant<MouseMoveInput, MouseDownInput, MouseUpInput, ScrollInput, KeyDownInput, KeyUpInput,
                               ReleaseAllInput>;

  InputMessage(MouseMoveInput m) : _value(m) {}
  InputMessage(MouseDownInput m) : _value(m) {}
  InputMessage(MouseUpInput m) : _value(m) {}
  InputMessage(ScrollInput m) : _value(m) {}
  InputMessage(KeyDownInput m) : _value(m) {}
  InputMessage(KeyUpInput m) : _value(m) {}
  InputMessage(ReleaseAllInput m) : _value(m) {}

  // The wire text: compact JSON, members in their fixed order, reals always written with a
  // fractional part ({"t":"mm","x":1.0,"y":0.5}).
  std::string encode() const;

  // The wire type: "mm", "md", "mu", "wh", "kd", "ku" or "ra".
  std::string_view type() const;

  // "mu", "ku" and "ra" let go of something; the host admits them even in view mode.
  bool isRelease() const;

  const Variant& value() const { return _value; }
  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(&_value);
  }

  friend bool operator==(const InputMessage&, const InputMessage&) = default;

private:
  Variant _value;
};

// Whether a received text is a release ("mu", "ku" or "ra"); a text that is not a JSON object with
// a string "t" is not one. The host decides no more than this about input it passes on.
bool isInputRelease(std::string_view text);

}  // namespace quelma
