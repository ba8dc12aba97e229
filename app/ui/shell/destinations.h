#pragma once
// The sidebar's destinations, in their order.

#include <QString>
#include <array>

#include "app/ui/theme/icons.h"

namespace quelma {

enum class QuelmaDestination { home, devices, security, settings };

inline constexpr std::array<QuelmaDestination, 4> kAllDestinations = {
    QuelmaDestination::home, QuelmaDestination::devices, QuelmaDestination::security, QuelmaDestination::settings};

QString destinationLabel(QuelmaDestination destination);
QuelmaIcon destinationIcon(QuelmaDestination destination);

}  // namespace quelma
