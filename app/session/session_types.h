#pragma once
// Small values every session part shares: the session mode and the running platform.
// (Kept here until a shared home for them exists; the names are the system's own.)

#include <optional>
#include <string_view>

namespace quelma {

// A session's mode can be lowered from control to view, never raised.
enum class SessionMode { view, control };

inline std::string_view sessionModeName(SessionMode mode) {
  return mode == SessionMode::control ? "control" : "view";
}

// Reading gives control only for "control".
inline SessionMode sessionModeFromWire(std::string_view text) {
  return text == "control" ? SessionMode::control : SessionMode::view;
}

enum class QuelmaPlatform { mac, iphone, windows, android, linux };

inline std::string_view platformLabel(QuelmaPlatform platform) {
  switch (platform) {
    case QuelmaPlatform::mac: return "macos";
    case QuelmaPlatform::iphone: return "ios";
    case QuelmaPlatform::windows: return "windows";
    case QuelmaPlatform::android: return "android";
    case QuelmaPlatform::linux: return "linux";
  }
  return "windows";
}

// The platform this build runs on.
inline QuelmaPlatform runningPlatform() {
#if defined(_WIN32)
  return QuelmaPlatform::windows;
#else
  return QuelmaPlatform::linux;
#endif
}

}  // namespace quelma
