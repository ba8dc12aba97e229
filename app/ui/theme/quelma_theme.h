#pragma once
// The theme in effect for the whole window: its palette, and the style sheet and Qt palette made
// from it. Painted components read the palette when they paint; styled ones pick their look by the
// "role" property (title, subtitle, caption, ...).

#include <QString>

#include "app/ui/theme/quelma_palette.h"

class QWidget;
class QLabel;
class QAbstractButton;

namespace quelma {

class QuelmaTheme {
public:
  static const QuelmaPalette& palette();
  // Makes `palette` the one in effect and restyles `root` (normally the window) with it.
  static void apply(QWidget* root, const QuelmaPalette& palette);
  static QString styleSheet(const QuelmaPalette& palette);

  // Role helpers: the role selects a text style or button look from the style sheet.
  static void setRole(QWidget* widget, const char* role);
};

// A label with a text role ("display", "titleLarge", "titleMedium", "body", "bodySmall",
// "label", "error", ...).
QLabel* makeLabel(const QString& text, const char* role, QWidget* parent = nullptr);

}  // namespace quelma
