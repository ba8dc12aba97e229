// For the desktop-services test, which builds the plug-in without XTest: nothing is injected.
#include "plugin/core/input_system.h"
#include "plugin/core/null_input_system.h"

namespace quelma::plugin {

std::unique_ptr<InputSystem> makePlatformInputSystem(InputLog log) {
  if (log) log("input: this build has no input system; remote input is ignored");
  return std::make_unique<NullInputSystem>();
}

}  // namespace quelma::plugin
