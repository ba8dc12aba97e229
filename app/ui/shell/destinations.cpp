#include "app/ui/shell/destinations.h"

namespace quelma {

QString destinationLabel(QuelmaDestination destination) {
  switch (destination) {
    case QuelmaDestination::home: return QStringLiteral("Home");
    case QuelmaDestination::devices: return QStringLiteral("Devices");
    case QuelmaDestination::security: return QStringLiteral("Security");
    case QuelmaDestination::settings: return QStringLiteral("Settings");
  }
  return {};
}

QuelmaIcon destinationIcon(QuelmaDestination destination) {
  switch (destination) {
    case QuelmaDestination::home: return QuelmaIcon::home;
    case QuelmaDestination::devices: return QuelmaIcon::devices;
    case QuelmaDestination::security: return QuelmaIcon::security;
    case QuelmaDestination::settings: return QuelmaIcon::settings;
  }
  return QuelmaIcon::home;
}

}  // namespace quelma
