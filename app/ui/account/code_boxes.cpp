#include "app/ui/account/code_boxes.h"

#include <QHBoxLayout>
#include <QLineEdit>

namespace quelma {

namespace {

QString digitsOf(const QString& text) {
  QString digits;
  for (const QChar c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

}  // namespace

CodeBoxes::CodeBoxes(std::function<void(const QString&)> onComplete, QWidget* parent)
    : QWidget(parent), _onComplete(std::move(onComplete)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch(1);
  for (int i = 0; i < kCount; ++i) {
    if (i > 0) row->addSpacing(i == 3 ? 14 : 8);
    auto* box = new QLineEdit;
    box->setObjectName(QStringLiteral("code-box-%1").arg(i));
    box->setMaximumWidth(46);
    box->setMinimumHeight(52);
    box->setAlignment(Qt::AlignCenter);
    box->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    QFont font = box->font();
    font.setPixelSize(22);
    font.setWeight(QFont::DemiBold);
    box->setFont(font);
    box->setAccessibleName(QStringLiteral("Digit %1 of 6").arg(i + 1));
    connect(box, &QLineEdit::textChanged, this, [this, i] { changed(i); });
    _boxes[static_cast<std::size_t>(i)] = box;
    row->addWidget(box);
  }
  row->addStretch(1);
  setFocusProxy(_boxes[0]);
}

QString CodeBoxes::code() const {
  QString code;
  for (const auto* box : _boxes) code += box->text();
  return code;
}

void CodeBoxes::clear() {
  _updating = true;
  for (auto* box : _boxes) box->clear();
  _updating = false;
  _boxes[0]->setFocus();
}

void CodeBoxes::setBoxesEnabled(bool enabled) {
  for (auto* box : _boxes) box->setEnabled(enabled);
}

void CodeBoxes::changed(int index) {
  if (_updating) return;
  _updating = true;
  auto* box = _boxes[static_cast<std::size_t>(index)];
  const QString digits = digitsOf(box->text());
  if (digits.size() <= 1) {
    box->setText(digits);
    if (digits.size() == 1 && index < kCount - 1) _boxes[static_cast<std::size_t>(index + 1)]->setFocus();
    if (digits.isEmpty() && index > 0) _boxes[static_cast<std::size_t>(index - 1)]->setFocus();
  } else {
    // A paste: a whole code fills from the first box, a part from the box it landed in.
    const QString used = digits.left(kCount);
    const int start = digits.size() >= kCount ? 0 : index;
    int at = start;
    for (int k = 0; k < used.size() && at < kCount; ++k, ++at)
      _boxes[static_cast<std::size_t>(at)]->setText(used.mid(k, 1));
    _boxes[static_cast<std::size_t>(std::min(start + static_cast<int>(used.size()), kCount - 1))]->setFocus();
  }
  for (auto* each : _boxes) each->setCursorPosition(static_cast<int>(each->text().size()));
  _updating = false;
  const QString whole = code();
  if (whole.size() == kCount && _onComplete) _onComplete(whole);
}

}  // namespace quelma
