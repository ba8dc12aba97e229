#include "app/ui/theme/status_pill.h"

#include <QPainter>

#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {
constexpr int kDot = 9;
constexpr int kGap = 7;
constexpr int kPadX = 11;
constexpr int kPadY = 5;
}  // namespace

StatusPill::StatusPill(const QString& label, PaletteRole dot, bool filled, PaletteRole fill, PaletteRole text,
                       QWidget* parent)
    : QWidget(parent), _label(label), _dot(dot), _filled(filled), _fill(fill), _text(text) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(label);
}

QColor StatusPill::dotColour() const { return QuelmaTheme::palette().*_dot; }

QFont StatusPill::labelFont() const {
  QFont f = font();
  f.setPixelSize(14);  // 13.5 rounded to whole pixels keeps the text crisp
  f.setWeight(QFont::DemiBold);
  return f;
}

QSize StatusPill::sizeHint() const {
  const QFontMetrics metrics(labelFont());
  const int pad = _filled ? kPadX : 0;
  return QSize(pad * 2 + kDot + kGap + metrics.horizontalAdvance(_label) + 1,
               std::max(kDot, metrics.height()) + (_filled ? kPadY * 2 : 0));
}

void StatusPill::paintEvent(QPaintEvent*) {
  const auto& p = QuelmaTheme::palette();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor dot = p.*_dot;
  if (_filled) {
    QColor fill = _fill ? p.*_fill : dot;
    if (!_fill) fill.setAlphaF(0.14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
  }
  const int left = _filled ? kPadX : 0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(dot);
  painter.drawEllipse(QRectF(left, (height() - kDot) / 2.0, kDot, kDot));
  painter.setFont(labelFont());
  painter.setPen(_text ? p.*_text : p.text);
  painter.drawText(QRect(left + kDot + kGap, 0, width() - left - kDot - kGap, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, _label);
}

}  // namespace quelma
