// For the desktop-services test, which builds the plug-in without XTest (nothing is injected) and
// without a Wayland session's clipboard.
#include "plugin/core/input_system.h"
#include "plugin/core/null_input_system.h"
#include "plugin/x11/linux_platform_services.h"

namespace quelma::plugin {

std::unique_ptr<InputSystem> makePlatformInputSystem(InputLog log) {
  if (log) log("input: this build has no input system; remote input is ignored");
  return std::make_unique<NullInputSystem>();
}

std::unique_ptr<PlatformServices> makePlatformServices(void* viewWindow) {
  return std::make_unique<LinuxPlatformServices>(viewWindow);
}

}  // namespace quelma::plugin
