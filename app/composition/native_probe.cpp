#include "app/composition/native_probe.h"

#include "quelma_native/native_errors.h"

namespace quelma {

std::string nativePluginFailureText(QuelmaPlatform platform) {
  if (platform == QuelmaPlatform::windows) {
    return "Quelma's first native call was answered with the channel's no-handler error, so this copy "
           "has no native side: it cannot capture a screen, inject input, or open a connection. It would "
           "otherwise keep running and look healthy, which is why it stops here instead.\n\n"
           "The build that produced it left Quelma's plugin out. In a working build the runner calls "
           "QuelmaNativePluginCApiRegisterWithRegistrar, and quelma_native_plugin.dll sits next to "
           "quelma.exe.";
  }
  return "Quelma's first native call was answered with the channel's no-handler error, so this copy "
         "has no native side: it cannot capture a screen, inject input, or open a connection. It would "
         "otherwise keep running and look healthy, which is why it stops here instead.\n\n"
         "The build that produced it left Quelma's plugin out. In a working build the runner calls "
         "QuelmaNativePluginCApiRegisterWithRegistrar, and libquelma_native_plugin.so is installed "
         "beside the quelma program.";
}

QCoro::Task<std::optional<std::string>> nativePluginFailure(QuelmaPlatform platform,
                                                            std::function<QCoro::Task<void>()> probe) {
  try {
    co_await probe();
  } catch (const NativeMissingPluginException&) {
    co_return nativePluginFailureText(platform);
  } catch (...) {
    // Any other failure of the probe does not stop start-up.
  }
  co_return std::nullopt;
}

}  // namespace quelma
