#include "app/ui/shell/app_shell.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/shell/presence_pill.h"
#include "app/ui/shell/sidebar.h"
#include "app/ui/shell/theme_switch.h"
#include "app/ui/shell/title_bar.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {

class Canvas : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QuelmaTheme::palette().canvas);
  }
};

class VerticalDivider : public QWidget {
public:
  VerticalDivider() { setFixedSize(1, 20); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QuelmaTheme::palette().line);
  }
};

// Centres `child` at no more than `maxWidth`.
QWidget* centred(QWidget* child, int maxWidth) {
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  child->setMaximumWidth(maxWidth);
  // The child takes the width up to its maximum; the two stretches split what is left.
  row->addStretch(1);
  row->addWidget(child, 1000);
  row->addStretch(1);
  return holder;
}

}  // namespace

AppShell::AppShell(AppShellParts parts, QWidget* parent) : QWidget(parent), _parts(std::move(parts)) {
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->setSpacing(0);
  _titleBar = new QuelmaTitleBar(_parts.platform);
  frame->addWidget(_titleBar);

  _bodyHost = new Canvas;
  _bodyHost->installEventFilter(this);
  frame->addWidget(_bodyHost, 1);

  _body = new QWidget(_bodyHost);
  auto* bodyRow = new QHBoxLayout(_body);
  bodyRow->setContentsMargins(0, 0, 0, 0);
  bodyRow->setSpacing(0);
  _sidebar = new QuelmaSidebar(
      _current, [this](QuelmaDestination destination) { select(destination); },
      _parts.oneShot ? nullptr : _parts.accountChip, _parts.platform);
  bodyRow->addWidget(_sidebar);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 14, 24, 0);
  column->setSpacing(12);
  _topRow = new QHBoxLayout;
  _topRow->setSpacing(12);
  _topRow->addStretch(1);
  _topRow->addWidget(new VerticalDivider);
  _topRow->addWidget(new ThemeSwitch(*_parts.theme));
  column->addLayout(_topRow);
  if (_parts.noticeBanner != nullptr) column->addWidget(centred(_parts.noticeBanner, kContentMaxWidth));
  _scroll = new QScrollArea;
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  // A page wider than a narrow window (the settings page's button rows) scrolls sideways too,
  // instead of being cut off.
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  column->addWidget(_scroll, 1);
  bodyRow->addWidget(content, 1);

  if (_parts.overlay != nullptr) {
    _parts.overlay->setParent(_bodyHost);
    _parts.overlay->raise();
  }

  rebuildPill();
  if (_parts.presence != nullptr) _presenceChanges = _parts.presence->addListener([this] { rebuildPill(); });
  select(QuelmaDestination::home);
}

void AppShell::select(QuelmaDestination destination) {
  _current = destination;
  _sidebar->setCurrent(destination);
  auto* holder = new QWidget;
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 4, 0, 24);
  _page = _parts.pageBuilder ? _parts.pageBuilder(destination) : nullptr;
  if (_page != nullptr) column->addWidget(centred(_page, kContentMaxWidth));
  column->addStretch(1);
  _scroll->setWidget(holder);  // deletes the previous page
}

bool AppShell::sidebarShown() const { return !_sidebar->isHidden(); }

void AppShell::rebuildPill() {
  if (_pill != nullptr) {
    _topRow->removeWidget(_pill);
    delete _pill;
    _pill = nullptr;
  }
  if (_parts.presence == nullptr) return;
  _pill = makePresencePill(_parts.presence->label());
  _topRow->insertWidget(1, _pill);
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _bodyHost && event->type() == QEvent::Resize) layoutBody();
  return QWidget::eventFilter(watched, event);
}

void AppShell::layoutBody() {
  const QRect area = _bodyHost->rect();
  // Narrow windows drop the sidebar; the current destination stays as it was.
  _sidebar->setVisible(area.width() >= kSidebarBreakpoint);
  _body->setGeometry(area);
  if (_parts.overlay != nullptr) {
    _parts.overlay->setGeometry(area);
    _parts.overlay->raise();
  }
}

}  // namespace quelma
