#pragma once
// The host input sink over the native channel: every call is sent and forgotten; its failure is
// swallowed (mode and release failures are logged with what they were about).

#include <memory>

#include "app/common/platform.h"
#include "app/common/session_mode.h"
#include "app/session/webrtc/host_input_sink.h"
#include "quelma_native/quelma_native.h"

namespace quelma {

class NativeHostInputSink final : public HostInputSink {
public:
  explicit NativeHostInputSink(QuelmaNative native) : _native(native) {}

  void inject(const std::string& message) override;
  void setConnected(bool connected) override;
  void setMode(SessionMode mode) override;
  void releaseHeldInput(std::string_view reason) override;
  void setInputTarget(const std::optional<InputTarget>& target) override;
  void setInputArea(const InputArea& area) override;

private:
  QuelmaNative _native;
  // Shared with the pending calls, which may finish after the sink is gone.
  std::shared_ptr<bool> _injectFailureNoted = std::make_shared<bool>(false);
};

// The native sink on the desktop platforms that inject input (Windows and the Linux build, and
// Android); none elsewhere.
std::shared_ptr<HostInputSink> hostInputSinkFor(QuelmaPlatform platform, QuelmaNative native);

}  // namespace quelma
