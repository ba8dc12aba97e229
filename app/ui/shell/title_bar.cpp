#include "app/ui/shell/title_bar.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/ui/theme/components.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

QuelmaTitleBar::QuelmaTitleBar(QuelmaPlatform platform, QWidget* parent) : QWidget(parent) {
  const bool mac = platform == QuelmaPlatform::mac;
  setFixedHeight(mac ? 52 : 40);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(mac ? 82 : 18, 0, 18, 0);
  row->addWidget(new QuelmaWordmark(&QuelmaPalette::titleBarText, 26, 19));
  row->addStretch(1);
}

void QuelmaTitleBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QuelmaTheme::palette().titleBarBackground);
}

}  // namespace quelma
