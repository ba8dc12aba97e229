#pragma once
// A dot of 9 logical pixels and a semibold label; when filled, wrapped in a fully rounded pill.

#include <QWidget>
#include <optional>

#include "app/ui/theme/components.h"

namespace quelma {

class StatusPill : public QWidget {
public:
  // `dot` is the palette role of the dot; the fill (when filled) is that colour at 14 % unless a
  // fill role is given; the text takes the text role, else the theme's text colour.
  StatusPill(const QString& label, PaletteRole dot, bool filled = false, PaletteRole fill = nullptr,
             PaletteRole text = nullptr, QWidget* parent = nullptr);

  QString label() const { return _label; }
  QColor dotColour() const;
  bool filled() const { return _filled; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QFont labelFont() const;

  QString _label;
  PaletteRole _dot;
  bool _filled;
  PaletteRole _fill;
  PaletteRole _text;
};

}  // namespace quelma
