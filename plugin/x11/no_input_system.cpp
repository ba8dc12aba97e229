// Until the XTest input system is built, the plug-in injects nothing and says so once.
#include "plugin/host/input_system.h"
#include "plugin/host/null_input_system.h"

namespace quelma::host {

std::unique_ptr<InputSystem> makePlatformInputSystem(InputLog log) {
  if (log) log("input: this build has no input system; remote input is ignored");
  return std::make_unique<NullInputSystem>();
}

}  // namespace quelma::host
