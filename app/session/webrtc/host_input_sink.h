#pragma once
// Where the host's bridge hands remote input: the native side injects it. Every call is
// fire-and-forget; an implementation swallows (and logs) its own failures.

#include <string>
#include <string_view>

#include <optional>

#include "app/common/session_mode.h"
#include "app/session/webrtc/input_target.h"

namespace quelma {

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
};

}  // namespace quelma
