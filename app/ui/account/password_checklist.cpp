#include "app/ui/account/password_checklist.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/backend/account/password_rules.h"
#include "app/ui/theme/components.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

class StrengthBars : public QWidget {
public:
  explicit StrengthBars(const PasswordChecklist& owner) : _owner(owner) { setFixedSize(3 * 28 + 2 * 4, 6); }

protected:
  void paintEvent(QPaintEvent*) override {
    const auto& p = QuelmaTheme::palette();
    const QColor orange(0xF7, 0x90, 0x09);
    const QColor fill = _owner._filled == 1 ? p.error : _owner._filled == 2 ? orange : p.success;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
      painter.setBrush(i < _owner._filled ? fill : p.fieldBorder);
      painter.drawRoundedRect(QRectF(i * 32, 0, 28, 6), 3, 3);
    }
  }

private:
  const PasswordChecklist& _owner;
};

PasswordChecklist::PasswordChecklist(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(4);
  _rows = new QWidget;
  column->addWidget(_rows);
  new QVBoxLayout(_rows);
  _rows->layout()->setContentsMargins(0, 0, 0, 0);
  _rows->layout()->setSpacing(2);
  _meter = new QWidget;
  auto* meter = new QHBoxLayout(_meter);
  meter->setContentsMargins(0, 4, 0, 0);
  meter->setSpacing(8);
  meter->addWidget(new StrengthBars(*this));
  _strength = makeLabel({}, "bodySmall");
  _strength->setObjectName(QStringLiteral("password-strength"));
  meter->addWidget(_strength);
  meter->addStretch(1);
  // Its room is kept while there is no password yet: the fields below must not move under the
  // pointer when the first character brings the meter.
  QSizePolicy keepRoom = _meter->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);
  _meter->setSizePolicy(keepRoom);
  column->addWidget(_meter);
  setPassword({});
}

void PasswordChecklist::setPassword(const QString& password) {
  const PasswordCheck check(password.toStdString());
  QLayoutItem* item;
  while ((item = _rows->layout()->takeAt(0)) != nullptr) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  _rowTexts.clear();
  const auto& p = QuelmaTheme::palette();
  for (const PasswordRule rule : check.checklist()) {
    const bool met = check.passes(rule);
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(met ? new IconView(QuelmaIcon::checkCircle, &QuelmaPalette::success, 15)
                        : new IconView(QuelmaIcon::checkCircle, p.fieldBorder, 15));
    const QString label = QString::fromStdString(passwordRuleLabel(rule));
    line->addWidget(makeLabel(label, "bodySmall"), 1);
    _rows->layout()->addWidget(row);
    _rowTexts << (met ? QStringLiteral("✓ ") : QStringLiteral("○ ")) + label;
  }
  _meter->setVisible(!password.isEmpty());
  switch (check.strength()) {
    case PasswordStrength::weak:
      _filled = 1;
      _strength->setText(QStringLiteral("Weak"));
      break;
    case PasswordStrength::ok:
      _filled = 2;
      _strength->setText(QStringLiteral("OK"));
      break;
    case PasswordStrength::strong:
      _filled = 3;
      _strength->setText(QStringLiteral("Strong"));
      break;
  }
  update();
}

QStringList PasswordChecklist::rows() const { return _rowTexts; }

QString PasswordChecklist::strengthWord() const { return _meter->isHidden() ? QString() : _strength->text(); }

}  // namespace quelma
