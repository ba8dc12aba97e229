#include "app/ui/session/safety_code_item.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/theme/quelma_theme.h"

namespace quelma {
namespace {

QString toggleText(const std::optional<SafetyCodeView>& view, bool expanded) {
  QString text = QString::fromUtf8(safetyCodeTitle);
  if (view && view->checked()) text += QStringLiteral("  ·  checked");
  if (view && view->status == SafetyCodeStatus::changed) text += QStringLiteral("  ·  changed");
  return text + (expanded ? QStringLiteral("  ▴") : QStringLiteral("  ▾"));
}

}  // namespace

SafetyCodeItem::SafetyCodeItem(SafetyCodeSource& source, bool onDark, QWidget* parent)
    : QWidget(parent), _source(source) {
  setObjectName(QStringLiteral("safetyCode"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(onDark ? 10 : 0, onDark ? 6 : 0, onDark ? 10 : 0, onDark ? 8 : 0);
  column->setSpacing(6);
  if (onDark) {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#safetyCode { background: rgba(0,0,0,222); border-radius: 8px; }"
                       "#safetyCode QLabel { color: white; }"));
  }
  _toggle = new QPushButton;
  _toggle->setProperty("look", onDark ? QStringLiteral("light") : QStringLiteral("text"));
  _toggle->setCursor(Qt::PointingHandCursor);
  connect(_toggle, &QPushButton::clicked, this, [this] { setExpanded(!_expanded); });
  column->addWidget(_toggle, 0, Qt::AlignLeft);

  _panel = new QWidget;
  auto* panel = new QVBoxLayout(_panel);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(6);
  _code = makeLabel({}, "titleLarge");
  _code->setObjectName(QStringLiteral("safetyCodeDigits"));
  _code->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont digits = _code->font();
  digits.setPointSizeF(digits.pointSizeF() * 1.5);
  digits.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  digits.setStyleHint(QFont::Monospace);
  _code->setFont(digits);
  panel->addWidget(_code);
  _note = makeLabel({}, "body");
  _note->setWordWrap(true);
  _note->setMaximumWidth(340);
  panel->addWidget(_note);
  _match = new QPushButton(QString::fromUtf8(safetyCodeMatchAction));
  _match->setProperty("look", QStringLiteral("outlined"));
  connect(_match, &QPushButton::clicked, this, [this] { _source.markMatched(); });
  panel->addWidget(_match, 0, Qt::AlignLeft);
  column->addWidget(_panel);
  _panel->setVisible(false);

  _changes = _source.addListener([this] { refresh(); });
  refresh();
}

void SafetyCodeItem::setExpanded(bool expanded) {
  if (_expanded == expanded) return;
  _expanded = expanded;
  refresh();
}

QString SafetyCodeItem::codeText() const { return _code->text(); }
QString SafetyCodeItem::noteText() const { return _note->text(); }

void SafetyCodeItem::refresh() {
  const auto view = _source.current();
  // A code that differs from the one checked before opens the item: the warning must be seen.
  if (view && view->status == SafetyCodeStatus::changed && _shown != view) _expanded = true;
  _shown = view;
  setVisible(view.has_value());
  _toggle->setText(toggleText(view, _expanded));
  _toggle->setAccessibleName(QString::fromUtf8(safetyCodeTitle));
  _panel->setVisible(view && _expanded);
  if (view) {
    _code->setText(QString::fromStdString(view->code));
    // Spoken digit by digit.
    _code->setAccessibleName(QString::fromStdString(view->code).split(QString()).join(QLatin1Char(' ')).simplified());
    QString note = QString::fromUtf8(safetyCodeAdvice);
    if (view->status != SafetyCodeStatus::unchecked) note += QLatin1Char('\n') + QString::fromStdString(view->note());
    _note->setText(note);
    _match->setVisible(!view->checked());
  }
  updateGeometry();
  adjustSize();
  if (sizeChanged) sizeChanged();
}

}  // namespace quelma
