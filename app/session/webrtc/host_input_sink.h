#pragma once
// Where the host's bridge hands remote input: the native side injects it. Every call is
// fire-and-forget; an implementation swallows (and logs) its own failures.

#include <string>
#include <string_view>

#include "app/common/session_mode.h"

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
};

}  // namespace quelma
