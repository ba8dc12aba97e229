#pragma once
// The mode of a session, shared by the backend rows, the wire and the models.

#include <string_view>

namespace quelma {

// A session's mode can be lowered from control to view, never raised.
enum class SessionMode { view, control };

inline std::string_view sessionModeName(SessionMode mode) { return mode == SessionMode::control ? "control" : "view"; }

// Reading gives control only for "control".
inline SessionMode sessionModeFromWire(std::string_view text) {
  return text == "control" ? SessionMode::control : SessionMode::view;
}

}  // namespace quelma
