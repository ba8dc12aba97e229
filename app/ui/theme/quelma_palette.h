#pragma once
// The colour roles every screen paints with: one palette for the light theme, one for the dark,
// and the blend of two while the theme animates.

#include <QColor>

namespace quelma {

struct QuelmaPalette {
  QColor titleBarBackground;
  QColor titleBarText;
  QColor canvas;
  QColor sidebarBackground;
  QColor line;
  QColor cardSurface;
  QColor cardBorder;
  QColor cardShadow;
  QColor navigationSelectedBackground;
  QColor navigationSelectedForeground;
  QColor navigationForeground;
  QColor illustrationGradient[3];
  QColor illustrationTint;
  QColor strongText;
  QColor mutedText;
  QColor success;
  QColor error;
  QColor positiveBackground;
  QColor positiveForeground;
  QColor badgeBackground;
  QColor badgeForeground;
  QColor fieldFill;
  QColor fieldBorder;

  // Theme-wide colours the palette is assembled with.
  QColor text;
  QColor primary;
  QColor surface;
  bool dark = false;

  static const QuelmaPalette& light();
  static const QuelmaPalette& darkPalette();
  // Role by role: t = 0 gives `from`, t = 1 gives `to`.
  static QuelmaPalette lerp(const QuelmaPalette& from, const QuelmaPalette& to, double t);

  bool operator==(const QuelmaPalette&) const = default;
};

// The tones screens pick colours by.
enum class StatusTone { online, connecting, offline, live };
enum class NoteTone { info, success, warning, error };

}  // namespace quelma
