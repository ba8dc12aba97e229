#include "app/ui/shell/sidebar.h"

#include <QAbstractButton>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/theme/components.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {

// One destination: icon and label, highlighted when current.
class SidebarItem : public QAbstractButton {
public:
  SidebarItem(QuelmaDestination destination, QWidget* parent) : QAbstractButton(parent), _destination(destination) {
    setText(destinationLabel(destination));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(40);
    setAccessibleName(text());
  }

  QSize sizeHint() const override { return QSize(QuelmaSidebar::kWidth - 24, 40); }

protected:
  void paintEvent(QPaintEvent*) override {
    const auto& p = QuelmaTheme::palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    if (selected || underMouse()) {
      QColor background = p.navigationSelectedBackground;
      if (!selected) background.setAlphaF(0.5);
      painter.setPen(Qt::NoPen);
      painter.setBrush(background);
      painter.drawRoundedRect(rect(), 10, 10);
    }
    const QColor foreground = selected ? p.navigationSelectedForeground : p.navigationForeground;
    paintIcon(painter, QRectF(12, (height() - 20) / 2.0, 20, 20), destinationIcon(_destination), foreground);
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(selected ? QFont::Bold : QFont::Medium);
    painter.setFont(f);
    painter.setPen(foreground);
    painter.drawText(QRect(44, 0, width() - 48, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

private:
  QuelmaDestination _destination;
};

}  // namespace

QuelmaSidebar::QuelmaSidebar(QuelmaDestination current, std::function<void(QuelmaDestination)> onSelect,
                             QWidget* accountChip, QuelmaPlatform platform, QWidget* parent)
    : QWidget(parent), _current(current), _accountChip(accountChip) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 16, 13, 16);  // one more on the right for the edge line
  column->setSpacing(4);
  for (QuelmaDestination destination : kAllDestinations) {
    auto* item = new SidebarItem(destination, this);
    item->setChecked(destination == current);
    connect(item, &QAbstractButton::clicked, this, [this, destination, onSelect] {
      setCurrent(destination);
      if (onSelect) onSelect(destination);
    });
    _items[destination] = item;
    column->addWidget(item);
  }
  column->addStretch(1);
  if (accountChip != nullptr) {
    column->addWidget(accountChip);
    column->addSpacing(12);
  }
  column->addWidget(new QuelmaWordmark(&QuelmaPalette::strongText, 22, 16));
  const QString word = QString::fromStdString(deviceWord(platform));
  auto* footer = makeLabel(QStringLiteral("Your ") + word + QStringLiteral(",\nYour Control"), "bodySmall");
  footer->setObjectName(QStringLiteral("footer"));
  column->addWidget(footer);
}

void QuelmaSidebar::setCurrent(QuelmaDestination destination) {
  _current = destination;
  for (auto& [value, item] : _items) item->setChecked(value == destination);
}

void QuelmaSidebar::paintEvent(QPaintEvent*) {
  const auto& p = QuelmaTheme::palette();
  QPainter painter(this);
  painter.fillRect(rect(), p.sidebarBackground);
  painter.fillRect(QRect(width() - 1, 0, 1, height()), p.line);
}

}  // namespace quelma
