#pragma once
// The application's icons, drawn as vector paths on a 24-unit grid so they stay sharp at any
// device pixel ratio.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace quelma {

enum class QuelmaIcon {
  home,
  devices,
  security,
  settings,
  lightMode,
  darkMode,
  copy,
  check,
  checkCircle,
  link,
  desktop,
  laptop,
  phone,
  key,
  info,
  close,
  eye,
  stop,
  warning,
  share,
  clipboard,
  verified,
  update,
  openInNew,
};

// Draws the icon into `rect` (square) in `colour`.
void paintIcon(QPainter& painter, const QRectF& rect, QuelmaIcon icon, const QColor& colour);
// A QIcon that draws the icon afresh at whatever size and pixel ratio it is asked for.
QIcon makeIcon(QuelmaIcon icon, const QColor& colour);

}  // namespace quelma
