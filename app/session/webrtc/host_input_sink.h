#pragma once
// Where the host's bridge hands remote input: the native side injects it. Every call is
// fire-and-forget; an implementation swallows (and logs) its own failures.

#include <string>
#include <string_view>

#include <optional>

#include "app/common/session_mode.h"
#include "app/session/webrtc/input_target.h"

namespace quelma {

// The part of the desktop the shared picture shows, in desktop pixels; `all` for the whole one,
// an empty rectangle for the primary monitor.
struct InputArea {
  bool all = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const InputArea&) const = default;
};

class HostInputSink {
public:
  virtual ~HostInputSink() = default;
  // One input message text, unchanged.
  virtual void inject(const std::string& message) = 0;
  virtual void setConnected(bool connected) = 0;
  virtual void setMode(SessionMode mode) = 0;
  // `reason`: "sessionClosed", "dataChannelClosed", "connectionFailed" or "viewMode".
  virtual void releaseHeldInput(std::string_view reason) = 0;
  // The session input must go through while the shared screen names one (Wayland); none after.
  virtual void setInputTarget(const std::optional<InputTarget>&) {}
  // Positions map onto `area` from now on (the primary monitor until first called).
  virtual void setInputArea(const InputArea& /*area*/) {}
};

}  // namespace quelma
