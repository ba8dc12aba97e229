#include "app/ui/account/account_chip.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/theme/components.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {

class Avatar : public QWidget {
public:
  explicit Avatar(QString letter) : _letter(std::move(letter)) { setFixedSize(32, 32); }

protected:
  void paintEvent(QPaintEvent*) override {
    const auto& p = QuelmaTheme::palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.badgeBackground);
    painter.drawEllipse(rect());
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::Bold);
    painter.setFont(f);
    painter.setPen(p.badgeForeground);
    painter.drawText(rect(), Qt::AlignCenter, _letter);
  }

private:
  QString _letter;
};

// The signed-in chip: one tappable row.
class ChipButton : public QAbstractButton {
public:
  explicit ChipButton(QWidget* parent = nullptr) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(160, 44); }

protected:
  void paintEvent(QPaintEvent*) override {
    if (!underMouse()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = QuelmaTheme::palette().navigationSelectedBackground;
    background.setAlphaF(0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(rect(), 10, 10);
  }
};

QLabel* elided(const QString& text, const char* role) {
  auto* label = makeLabel(text, role);
  label->setMinimumWidth(0);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setToolTip(text);
  const QFontMetrics metrics(label->font());
  label->setText(metrics.elidedText(text, Qt::ElideRight, 120));
  return label;
}

}  // namespace

AccountChip::AccountChip(AccountModel& model, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _model(model), _onTap(std::move(onTap)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _content = new QWidget;
  column->addWidget(_content);
  _changes = _model.addListener([this] { rebuild(); });
  rebuild();
}

void AccountChip::rebuild() {
  QVBoxLayout* column = replaceColumn(_content);
  const auto user = _model.user();
  if (!user) {
    auto* login =
        new QPushButton(makeIcon(QuelmaIcon::security, QuelmaTheme::palette().primary), QStringLiteral("Log in"));
    login->setObjectName(QStringLiteral("account-chip-login"));
    login->setProperty("look", QStringLiteral("outlined"));
    connect(login, &QPushButton::clicked, this, [this] { _model.openSheet(); });
    column->addWidget(login);
  } else {
    auto* chip = new ChipButton;
    chip->setObjectName(QStringLiteral("account-chip"));
    const QString name = QString::fromStdString(user->name);
    const QString email = QString::fromStdString(user->email);
    chip->setAccessibleName(name + QStringLiteral(", ") + email);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(10);
    row->addWidget(new Avatar(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper()));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* nameLabel = elided(name, "label");
    nameLabel->setObjectName(QStringLiteral("account-chip-name"));
    texts->addWidget(nameLabel);
    auto* emailLabel = elided(email, "bodySmall");
    emailLabel->setObjectName(QStringLiteral("account-chip-email"));
    texts->addWidget(emailLabel);
    row->addLayout(texts, 1);
    connect(chip, &QAbstractButton::clicked, this, [this] {
      if (_onTap) _onTap();
    });
    column->addWidget(chip);
  }
  _content->show();
}

}  // namespace quelma
