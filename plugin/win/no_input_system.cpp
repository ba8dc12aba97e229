// Until the SendInput input system is part of the build, the plug-in injects nothing and says so
// once per process.
#include <atomic>

#include "plugin/host/input_system.h"
#include "plugin/host/null_input_system.h"

namespace quelma::host {

std::unique_ptr<InputSystem> makePlatformInputSystem(InputLog log) {
  static std::atomic<bool> logged{false};
  if (log && !logged.exchange(true)) log("input: this build has no input system; remote input is ignored");
  return std::make_unique<NullInputSystem>();
}

}  // namespace quelma::host
