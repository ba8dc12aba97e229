#pragma once
// Decoding of one input wire message as the controller sends it over the "input" data channel
// ({"t":"mm","x":0.5,"y":0.5} and its six siblings). The text comes from the network, so nothing
// in it is trusted: every member is checked before the injector sees the message.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelma::plugin {

enum class WireType : int {
  move = 0,        // "mm"
  buttonDown = 1,  // "md"
  buttonUp = 2,    // "mu"
  wheel = 3,       // "wh"
  keyDown = 4,     // "kd"
  keyUp = 5,       // "ku"
  releaseAll = 6,  // "ra"
};

struct WireMessage {
  WireType type = WireType::move;
  double x = 0;  // clamped to [0, 1]
  double y = 0;
  int button = 0;  // 0 left, 1 right, 2 middle
  double dx = 0;   // wheel amounts as sent
  double dy = 0;
  std::uint32_t hid = 0;  // page in the upper 16 bits, usage id in the lower 16
  bool repeat = false;

  friend bool operator==(const WireMessage&, const WireMessage&) = default;
};

enum class WireReject : int {
  none = 0,
  notAnObject = 1,
  noStringType = 2,
  moveWithoutPosition = 3,
  buttonWithoutPostableButton = 4,
  buttonWithoutPosition = 5,
  wheelWithoutBothAxes = 6,
  keyDownWithoutUsage = 7,
  keyDownWithNonBooleanRepeat = 8,
  keyUpWithoutUsage = 9,
  unknownType = 10,
};

// The text written in the log for a reject; "unknown" for a value outside the enum.
std::string_view wireRejectName(WireReject reject);

// Fills `message` and returns true, or returns false with the reason in `reject` (when given;
// it is always set to none first). Never throws.
bool decodeWire(const char* data, std::size_t length, WireMessage& message, WireReject* reject = nullptr);

}  // namespace quelma::plugin
