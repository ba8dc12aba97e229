#include "app/ui/theme/quelma_palette.h"

#include <algorithm>

namespace quelma {

namespace {

QuelmaPalette makeLight() {
  QuelmaPalette p;
  p.titleBarBackground = QColor(0xF3, 0xF5, 0xF9);
  p.titleBarText = QColor(0x14, 0x21, 0x3D);
  p.canvas = QColor(0xF3, 0xF5, 0xF9);
  p.sidebarBackground = QColor(0xFF, 0xFF, 0xFF);
  p.line = QColor(0xE2, 0xE6, 0xEE);
  p.cardSurface = QColor(0xFF, 0xFF, 0xFF);
  p.cardBorder = QColor(0xE4, 0xE8, 0xF0);
  p.cardShadow = QColor(16, 24, 40, 22);
  p.navigationSelectedBackground = QColor(0xE7, 0xEF, 0xFE);
  p.navigationSelectedForeground = QColor(0x1F, 0x5F, 0xD6);
  p.navigationForeground = QColor(0x4A, 0x55, 0x68);
  p.illustrationGradient[0] = QColor(0xE3, 0xEC, 0xFF);
  p.illustrationGradient[1] = QColor(0xC9, 0xDA, 0xFF);
  p.illustrationGradient[2] = QColor(0xAE, 0xC6, 0xFF);
  p.illustrationTint = QColor(0x2F, 0x6F, 0xEB);
  p.strongText = QColor(0x0F, 0x1B, 0x33);
  p.mutedText = QColor(0x66, 0x70, 0x85);
  p.success = QColor(0x1E, 0x9E, 0x5A);
  p.error = QColor(0xD9, 0x3A, 0x3A);
  p.positiveBackground = QColor(0xE6, 0xF6, 0xED);
  p.positiveForeground = QColor(0x17, 0x80, 0x4A);
  p.badgeBackground = QColor(0xE7, 0xEF, 0xFE);
  p.badgeForeground = QColor(0x2F, 0x6F, 0xEB);
  p.fieldFill = QColor(0xF7, 0xF8, 0xFB);
  p.fieldBorder = QColor(0xD4, 0xDA, 0xE4);
  p.text = QColor(0x14, 0x21, 0x3D);
  p.primary = QColor(0x2F, 0x6F, 0xEB);
  p.surface = QColor(0xFF, 0xFF, 0xFF);
  p.dark = false;
  return p;
}

QuelmaPalette makeDark() {
  QuelmaPalette p;
  p.titleBarBackground = QColor(0x0A, 0x11, 0x1F);
  p.titleBarText = QColor(0xE6, 0xEC, 0xF5);
  p.canvas = QColor(0x0D, 0x15, 0x25);
  p.sidebarBackground = QColor(0x10, 0x19, 0x2B);
  p.line = QColor(0x22, 0x2F, 0x46);
  p.cardSurface = QColor(0x14, 0x1E, 0x32);
  p.cardBorder = QColor(0x23, 0x31, 0x49);
  p.cardShadow = QColor(0, 0, 0, 70);
  p.navigationSelectedBackground = QColor(0x1D, 0x2D, 0x4C);
  p.navigationSelectedForeground = QColor(0x8D, 0xB4, 0xFF);
  p.navigationForeground = QColor(0xA6, 0xB2, 0xC6);
  p.illustrationGradient[0] = QColor(0x19, 0x27, 0x45);
  p.illustrationGradient[1] = QColor(0x1F, 0x33, 0x5E);
  p.illustrationGradient[2] = QColor(0x27, 0x41, 0x78);
  p.illustrationTint = QColor(0x6E, 0xA0, 0xFF);
  p.strongText = QColor(0xF2, 0xF5, 0xFA);
  p.mutedText = QColor(0x8E, 0x9B, 0xB0);
  p.success = QColor(0x3C, 0xCB, 0x7F);
  p.error = QColor(0xFF, 0x6B, 0x6B);
  p.positiveBackground = QColor(0x12, 0x33, 0x25);
  p.positiveForeground = QColor(0x5B, 0xD8, 0x96);
  p.badgeBackground = QColor(0x1D, 0x2D, 0x4C);
  p.badgeForeground = QColor(0x8D, 0xB4, 0xFF);
  p.fieldFill = QColor(0x0F, 0x19, 0x2A);
  p.fieldBorder = QColor(0x2A, 0x38, 0x52);
  p.text = QColor(0xEC, 0xF1, 0xF8);
  p.primary = QColor(0x6E, 0xA0, 0xFF);
  p.surface = QColor(0x13, 0x1C, 0x2E);
  p.dark = true;
  return p;
}

QColor mix(const QColor& a, const QColor& b, double t) {
  auto channel = [t](int x, int y) { return static_cast<int>(x + (y - x) * t + 0.5); };
  return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                channel(a.alpha(), b.alpha()));
}

}  // namespace

const QuelmaPalette& QuelmaPalette::light() {
  static const QuelmaPalette palette = makeLight();
  return palette;
}

const QuelmaPalette& QuelmaPalette::darkPalette() {
  static const QuelmaPalette palette = makeDark();
  return palette;
}

QuelmaPalette QuelmaPalette::lerp(const QuelmaPalette& from, const QuelmaPalette& to, double t) {
  t = std::clamp(t, 0.0, 1.0);
  QuelmaPalette p;
  p.titleBarBackground = mix(from.titleBarBackground, to.titleBarBackground, t);
  p.titleBarText = mix(from.titleBarText, to.titleBarText, t);
  p.canvas = mix(from.canvas, to.canvas, t);
  p.sidebarBackground = mix(from.sidebarBackground, to.sidebarBackground, t);
  p.line = mix(from.line, to.line, t);
  p.cardSurface = mix(from.cardSurface, to.cardSurface, t);
  p.cardBorder = mix(from.cardBorder, to.cardBorder, t);
  p.cardShadow = mix(from.cardShadow, to.cardShadow, t);
  p.navigationSelectedBackground = mix(from.navigationSelectedBackground, to.navigationSelectedBackground, t);
  p.navigationSelectedForeground = mix(from.navigationSelectedForeground, to.navigationSelectedForeground, t);
  p.navigationForeground = mix(from.navigationForeground, to.navigationForeground, t);
  for (int i = 0; i < 3; ++i)
    p.illustrationGradient[i] = mix(from.illustrationGradient[i], to.illustrationGradient[i], t);
  p.illustrationTint = mix(from.illustrationTint, to.illustrationTint, t);
  p.strongText = mix(from.strongText, to.strongText, t);
  p.mutedText = mix(from.mutedText, to.mutedText, t);
  p.success = mix(from.success, to.success, t);
  p.error = mix(from.error, to.error, t);
  p.positiveBackground = mix(from.positiveBackground, to.positiveBackground, t);
  p.positiveForeground = mix(from.positiveForeground, to.positiveForeground, t);
  p.badgeBackground = mix(from.badgeBackground, to.badgeBackground, t);
  p.badgeForeground = mix(from.badgeForeground, to.badgeForeground, t);
  p.fieldFill = mix(from.fieldFill, to.fieldFill, t);
  p.fieldBorder = mix(from.fieldBorder, to.fieldBorder, t);
  p.text = mix(from.text, to.text, t);
  p.primary = mix(from.primary, to.primary, t);
  p.surface = mix(from.surface, to.surface, t);
  p.dark = t < 0.5 ? from.dark : to.dark;
  return p;
}

}  // namespace quelma
