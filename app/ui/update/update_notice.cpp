#include "app/ui/update/update_notice.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/theme/quelma_theme.h"

namespace quelma {

UpdateNotice::UpdateNotice(std::int64_t latestBuild, std::function<void()> onUpdate, std::function<void()> onDismiss,
                           QWidget* parent)
    : QuelmaCard(parent, 14) {
  const QString title = QStringLiteral("A new version of Quelma is available");
  const QString detail = QStringLiteral("Build %1 is ready to install.").arg(latestBuild);
  setAccessibleName(title);
  setAccessibleDescription(detail);

  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(new IconBadge(QuelmaIcon::update, 40));
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addWidget(makeLabel(title, "titleMedium"));
  column->addWidget(makeLabel(detail, "bodySmall"));
  row->addLayout(column, 1);

  _update = new QPushButton(QStringLiteral("Update"));
  _update->setProperty("look", QStringLiteral("text"));
  _update->setCursor(Qt::PointingHandCursor);
  connect(_update, &QPushButton::clicked, this, [onUpdate = std::move(onUpdate)] {
    if (onUpdate) onUpdate();
  });
  row->addWidget(_update);

  _dismiss = new QToolButton;
  _dismiss->setIcon(makeIcon(QuelmaIcon::close, QuelmaTheme::palette().mutedText));
  _dismiss->setIconSize(QSize(18, 18));
  _dismiss->setToolTip(QStringLiteral("Dismiss"));
  _dismiss->setAccessibleName(QStringLiteral("Dismiss"));
  _dismiss->setCursor(Qt::PointingHandCursor);
  connect(_dismiss, &QToolButton::clicked, this, [onDismiss = std::move(onDismiss)] {
    if (onDismiss) onDismiss();
  });
  row->addWidget(_dismiss);
  body()->addLayout(row);
}

void UpdateNotice::showEvent(QShowEvent* event) {
  QuelmaCard::showEvent(event);
  QAccessibleEvent announce(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&announce);
}

}  // namespace quelma
