#pragma once
// The Linux input key code (evdev, linux/input-event-codes.h) of a set-1 scan code: what an X
// server numbers its keys by (the code + 8) and what Wayland's remote-desktop services take.
// Pure data, so it builds (and is tested) everywhere.

#include <cstdint>

namespace quelma::plugin {

// 0 when the key has none.
std::uint16_t evdevCodeForScanCode(std::uint8_t scan, bool extended);

}  // namespace quelma::plugin
