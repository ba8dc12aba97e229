#include "app/ui/theme/components.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "app/ui/theme/quelma_theme.h"

namespace quelma {

void retireWidget(QWidget* widget) {
  if (widget == nullptr) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

QStringList shownTexts(const QWidget* root) {
  QStringList texts;
  for (const QLabel* label : root->findChildren<QLabel*>()) {
    bool hidden = false;
    for (const QWidget* w = label; w != nullptr && w != root; w = w->parentWidget()) {
      if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) hidden = true;
    }
    if (!hidden && !label->text().isEmpty()) texts << label->text();
  }
  return texts;
}

QVBoxLayout* replaceColumn(QWidget*& slot) {
  QWidget* parent = slot->parentWidget();
  auto* layout = parent != nullptr ? qobject_cast<QBoxLayout*>(parent->layout()) : nullptr;
  auto* fresh = new QWidget;
  auto* column = new QVBoxLayout(fresh);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(slot->layout() != nullptr ? slot->layout()->spacing() : 8);
  int index = -1;
  // The slot may sit in a nested layout of the parent: look there too.
  std::function<bool(QLayout*)> swap = [&](QLayout* in) {
    if (in == nullptr) return false;
    index = in->indexOf(slot);
    if (index >= 0) {
      if (auto* box = qobject_cast<QBoxLayout*>(in)) {
        box->insertWidget(index, fresh, box->stretch(index));
        return true;
      }
    }
    for (int i = 0; i < in->count(); ++i) {
      if (swap(in->itemAt(i)->layout())) return true;
    }
    return false;
  };
  swap(layout != nullptr ? static_cast<QLayout*>(layout) : (parent ? parent->layout() : nullptr));
  retireWidget(slot);
  slot = fresh;
  return column;
}

IconView::IconView(QuelmaIcon icon, PaletteRole role, int size, QWidget* parent)
    : QWidget(parent), _icon(icon), _role(role) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

IconView::IconView(QuelmaIcon icon, QColor colour, int size, QWidget* parent)
    : QWidget(parent), _icon(icon), _colour(colour) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::setIcon(QuelmaIcon icon) {
  _icon = icon;
  update();
}

void IconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintIcon(painter, rect(), _icon, _role ? QuelmaTheme::palette().*_role : _colour);
}

QuelmaCard::QuelmaCard(QWidget* parent, int insets) : QFrame(parent) {
  _body = new QVBoxLayout(this);
  _body->setContentsMargins(insets + kShadow, insets + kShadow, insets + kShadow, insets + kShadow);
  _body->setSpacing(12);
}

void QuelmaCard::paintEvent(QPaintEvent*) {
  const auto& p = QuelmaTheme::palette();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF panel = QRectF(rect()).adjusted(kShadow, kShadow - 2, -kShadow, -kShadow - 2);
  // A soft shadow: a few widening rounded outlines with fading alpha, cheaper than a blur effect.
  for (int i = kShadow; i >= 1; --i) {
    QColor shade = p.cardShadow;
    shade.setAlphaF(shade.alphaF() * (1.0 - double(i) / (kShadow + 1)) * 0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(panel.adjusted(-i, -i + 3, i, i + 3), kRadius + i, kRadius + i);
  }
  painter.setBrush(p.cardSurface);
  painter.setPen(QPen(p.cardBorder, 1));
  painter.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

IconBadge::IconBadge(QuelmaIcon icon, int size, QWidget* parent) : QWidget(parent), _icon(icon) {
  setFixedSize(size, size);
}

void IconBadge::paintEvent(QPaintEvent*) {
  const auto& p = QuelmaTheme::palette();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double size = width();
  painter.setPen(Qt::NoPen);
  painter.setBrush(p.badgeBackground);
  painter.drawRoundedRect(rect(), 0.29 * size, 0.29 * size);
  const double inner = 0.48 * size;
  paintIcon(painter, QRectF((size - inner) / 2, (size - inner) / 2, inner, inner), _icon, p.badgeForeground);
}

CardHeader::CardHeader(QuelmaIcon icon, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(new IconBadge(icon, 44), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(makeLabel(title, "titleLarge"));
  if (!subtitle.isEmpty()) texts->addWidget(makeLabel(subtitle, "bodySmall"));
  row->addLayout(texts, 1);
}

DetailRow::DetailRow(const QString& label, std::optional<QString> value, QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->addWidget(makeLabel(label, "body"), 1);
  if (trailing != nullptr) {
    row->addWidget(trailing);
  } else {
    _value = makeLabel(value.value_or(QStringLiteral("—")), "titleMedium");
    _value->setWordWrap(false);
    row->addWidget(_value);
  }
}

QString DetailRow::valueText() const { return _value ? _value->text() : QString(); }

LinkRow::LinkRow(const QString& label, QuelmaIcon icon, std::function<void()> onTap, bool external, QWidget* parent)
    : QFrame(parent), _onTap(std::move(onTap)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 8, 10, 8);
  row->addWidget(makeLabel(label, "body"), 1);
  row->addWidget(new IconView(icon, &QuelmaPalette::mutedText, 18));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(label);
  setAccessibleDescription(external ? QStringLiteral("link") : QStringLiteral("button"));
}

void LinkRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
}

void LinkRow::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) && _onTap) {
    _onTap();
    return;
  }
  QFrame::keyPressEvent(event);
}

BulletLine::BulletLine(const QString& text, QuelmaIcon icon, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(new IconView(icon, &QuelmaPalette::success, 17), 0, Qt::AlignTop);
  row->addWidget(makeLabel(text, "body"), 1);
}

NoticeBanner::NoticeBanner(const QString& text, std::function<void()> onDismiss, QWidget* parent, Tone tone)
    : QWidget(parent), _tone(tone) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 8, 10);
  row->setSpacing(10);
  row->addWidget(
      new IconView(QuelmaIcon::info, tone == Tone::error ? &QuelmaPalette::error : &QuelmaPalette::primary, 20), 0,
      Qt::AlignTop);
  _text = makeLabel(text, "body");
  _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(_text, 1);
  if (onDismiss) {
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("dismiss"));
    close->setToolTip(QStringLiteral("Dismiss"));
    close->setIcon(makeIcon(QuelmaIcon::close, QuelmaTheme::palette().mutedText));
    close->setIconSize(QSize(16, 16));
    QObject::connect(close, &QToolButton::clicked, this, [onDismiss] { onDismiss(); });
    row->addWidget(close, 0, Qt::AlignTop);
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void NoticeBanner::paintEvent(QPaintEvent*) {
  const QColor error = _tone == Tone::error ? QuelmaTheme::palette().error : QuelmaTheme::palette().primary;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = error;
  fill.setAlphaF(0.10);
  QColor border = error;
  border.setAlphaF(0.28);
  painter.setBrush(fill);
  painter.setPen(QPen(border, 1));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

QuelmaLogo::QuelmaLogo(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void QuelmaLogo::paint(QPainter& painter, const QRectF& square) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(square.topLeft());
  const double s = square.width();
  QLinearGradient gradient(0, 0, s, s);
  gradient.setColorAt(0, QColor(0x3B, 0x82, 0xF6));
  gradient.setColorAt(1, QColor(0x7C, 0x3A, 0xED));
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawRoundedRect(QRectF(0, 0, s, s), 0.28 * s, 0.28 * s);
  // The monogram: a ring with a tail, a "q" that also reads as a magnifier over a screen.
  QPen pen(Qt::white, 0.13 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QPointF(0.46 * s, 0.46 * s), 0.2 * s, 0.2 * s);
  painter.drawLine(QPointF(0.6 * s, 0.6 * s), QPointF(0.74 * s, 0.74 * s));
  painter.restore();
}

void QuelmaLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QRectF(rect()));
}

QuelmaWordmark::QuelmaWordmark(PaletteRole colour, int logoSize, int textSize, QWidget* parent)
    : QWidget(parent), _colour(colour), _logoSize(logoSize) {
  _font = font();
  _font.setPixelSize(textSize);
  _font.setBold(true);
  _font.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize QuelmaWordmark::sizeHint() const {
  const QFontMetrics metrics(_font);
  const int gap = static_cast<int>(0.34 * _logoSize + 0.5);
  return QSize(_logoSize + gap + metrics.horizontalAdvance(QStringLiteral("quelma")) + 2,
               std::max(_logoSize, metrics.height()));
}

void QuelmaWordmark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double top = (height() - _logoSize) / 2.0;
  QuelmaLogo::paint(painter, QRectF(0, top, _logoSize, _logoSize));
  const int gap = static_cast<int>(0.34 * _logoSize + 0.5);
  painter.setFont(_font);
  painter.setPen(QuelmaTheme::palette().*_colour);
  painter.drawText(QRectF(_logoSize + gap, 0, width() - _logoSize - gap, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("quelma"));
}

QPushButton* makeSegmentButton(const QString& text) {
  auto* button = new QPushButton(text);
  button->setCheckable(true);
  button->setProperty("look", QStringLiteral("outlined"));
  button->setMinimumHeight(36);
  return button;
}

Spinner::Spinner(int size, PaletteRole role, QWidget* parent) : QWidget(parent), _role(role) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  _timer.setInterval(60);
  connect(&_timer, &QTimer::timeout, this, [this] {
    _angle = (_angle + 30) % 360;
    update();
  });
}

Spinner::Spinner(int size, QColor colour, QWidget* parent) : Spinner(size, nullptr, parent) { _colour = colour; }

void Spinner::setSpinning(bool spinning) { setVisible(spinning); }

// Turning only while on screen: a hidden spinner costs no timer wake-ups.
void Spinner::showEvent(QShowEvent*) { _timer.start(); }
void Spinner::hideEvent(QHideEvent*) { _timer.stop(); }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor colour = _role != nullptr ? QuelmaTheme::palette().*_role : _colour;
  const qreal pen = std::max<qreal>(2.0, width() / 8.0);
  painter.setPen(QPen(colour, pen, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(QRectF(rect()).adjusted(pen, pen, -pen, -pen), -_angle * 16, 270 * 16);
}

}  // namespace quelma
