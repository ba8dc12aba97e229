#include "app/ui/pages/identity_card.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/backend/devices/computer_id.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {

// The decorative panel: a soft gradient with a screen and a pointer reaching for it.
class Illustration : public QWidget {
public:
  Illustration() {
    setMaximumWidth(320);
    setMinimumHeight(150);
  }
  // It never holds the card wider than the window: it only shows when there is room for it.
  QSize sizeHint() const override { return QSize(320, 150); }
  QSize minimumSizeHint() const override { return QSize(0, 150); }

protected:
  void paintEvent(QPaintEvent*) override {
    const auto& p = QuelmaTheme::palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0, p.illustrationGradient[0]);
    gradient.setColorAt(0.5, p.illustrationGradient[1]);
    gradient.setColorAt(1, p.illustrationGradient[2]);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(rect(), 14, 14);
    const double size = std::min(width(), height()) * 0.55;
    paintIcon(painter, QRectF((width() - size) / 2, (height() - size) / 2, size, size), QuelmaIcon::desktop,
              p.illustrationTint);
  }
};

QuelmaIcon deviceIcon(QuelmaPlatform platform) {
  switch (platform) {
    case QuelmaPlatform::iphone:
    case QuelmaPlatform::android: return QuelmaIcon::phone;
    default: return QuelmaIcon::laptop;
  }
}

}  // namespace

IdentityCard::IdentityCard(PresenceView& presence, QuelmaPlatform platform, UnattendedModel* unattended,
                           QWidget* parent)
    : QuelmaCard(parent), _presence(presence), _platform(platform), _unattended(unattended) {
  auto* row = new QHBoxLayout;
  row->setSpacing(20);
  _details = new QWidget;
  new QVBoxLayout(_details);
  _details->layout()->setContentsMargins(0, 0, 0, 0);
  _details->layout()->setSpacing(8);
  row->addWidget(_details, 1);
  _illustration = new Illustration;
  _illustration->hide();
  row->addWidget(_illustration);
  body()->addLayout(row);
  _changes = _presence.addListener([this] { rebuild(); });
  if (_unattended) _unattendedChanges = _unattended->addListener([this] { rebuild(); });
  rebuild();
}

QString IdentityCard::computerIdText() const { return _computerId->text(); }

bool IdentityCard::illustrationShown() const { return !_illustration->isHidden(); }

void IdentityCard::resizeEvent(QResizeEvent* event) {
  QuelmaCard::resizeEvent(event);
  _illustration->setVisible(width() - 2 * kShadow >= kIllustrationFrom);
}

void IdentityCard::rebuild() {
  const std::optional<Device> device = _presence.device();
  const std::optional<std::string> id = device ? std::optional(device->computerId) : std::nullopt;
  if (id != _shownId) _copied = false;
  _shownId = id;

  auto* column = replaceColumn(_details);
  _copy = nullptr;
  const QString word = QString::fromStdString(deviceWord(_platform));
  column->addWidget(
      new CardHeader(deviceIcon(_platform), QStringLiteral("This ") + word, QStringLiteral("Your Computer ID")));

  auto* idRow = new QHBoxLayout;
  idRow->setSpacing(8);
  _computerId =
      makeLabel(id ? QString::fromStdString(formatComputerId(*id)) : QStringLiteral("--- --- ---"), "computerId");
  _computerId->setWordWrap(false);
  _computerId->setTextInteractionFlags(Qt::TextSelectableByMouse);
  idRow->addWidget(_computerId);
  if (id) {
    _copy = new QToolButton;
    _copy->setIconSize(QSize(20, 20));
    const auto refresh = [this] {
      _copy->setIcon(makeIcon(_copied ? QuelmaIcon::check : QuelmaIcon::copy,
                              _copied ? QuelmaTheme::palette().success : QuelmaTheme::palette().mutedText));
      _copy->setToolTip(_copied ? QStringLiteral("Copied") : QStringLiteral("Copy Computer ID"));
    };
    refresh();
    connect(_copy, &QToolButton::clicked, this, [this, digits = *id, refresh] {
      QGuiApplication::clipboard()->setText(QString::fromStdString(digits));
      _copied = true;
      refresh();
    });
    idRow->addWidget(_copy);
  }
  idRow->addStretch(1);
  column->addLayout(idRow);
  if (device) {
    auto* name = makeLabel(QString::fromStdString(device->name), "chip");
    name->setWordWrap(false);
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column->addWidget(name, 0, Qt::AlignLeft);
  }
  if (_unattended && _unattended->enabled()) {
    auto* unattendedRow = new QHBoxLayout;
    unattendedRow->setSpacing(6);
    unattendedRow->addWidget(new IconView(QuelmaIcon::key, &QuelmaPalette::success, 16));
    auto* on = makeLabel(QStringLiteral("Unattended access on"), "bodySmall");
    on->setWordWrap(false);
    unattendedRow->addWidget(on);
    unattendedRow->addStretch(1);
    column->addLayout(unattendedRow);
  }
  _details->show();
}

}  // namespace quelma
