#pragma once
// Builds the screens over the composed application: what the program's compose step shows.

#include <memory>

#include "app/base/clock.h"
#include "app/ui/app/quelma_app.h"

namespace quelma {

class AppComposition;

std::unique_ptr<QuelmaApp> buildQuelmaApp(AppComposition& composition, Clock& clock);

}  // namespace quelma
