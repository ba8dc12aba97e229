#pragma once
// Start-up's check that the native side answers: a copy built without its plug-in would otherwise
// run and look healthy while it can neither capture, inject nor connect.

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <string>

#include "app/common/platform.h"

namespace quelma {

// Runs the probe (the native "getComputerName"); returns the failure text of the platform only
// when the channel says the native side has no handler. Any other outcome returns nothing.
QCoro::Task<std::optional<std::string>> nativePluginFailure(QuelmaPlatform platform,
                                                            std::function<QCoro::Task<void>()> probe);

std::string nativePluginFailureText(QuelmaPlatform platform);

}  // namespace quelma
