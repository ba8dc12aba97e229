#pragma once
// The status pill for a presence label: the dot takes the success colour when online, the error
// colour when offline and the muted text colour while pending; an offline pill explains itself in
// its tooltip.

#include "app/backend/devices/device_presence.h"
#include "app/ui/theme/status_pill.h"

namespace quelma {

PaletteRole presenceToneRole(PresenceTone tone);
StatusPill* makePresencePill(const PresenceLabel& label, bool filled = false, QWidget* parent = nullptr);

}  // namespace quelma
