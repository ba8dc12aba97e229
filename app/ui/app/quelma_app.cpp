#include "app/ui/app/quelma_app.h"

#include <QEvent>
#include <QLocale>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/ui/theme/quelma_theme.h"

namespace quelma {

QuelmaApp::QuelmaApp(HomeScreenInputs inputs, ThemeController::SystemIsDark systemIsDark, QWidget* parent)
    : QWidget(parent), _theme(std::move(systemIsDark)) {
  setWindowTitle(QStringLiteral("Quelma"));
  // English (United States) only.
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  QLocale::setDefault(english);
  setLocale(english);
  setMinimumSize(420, 480);
  resize(1120, 760);

  _shown = _theme.isDark() ? QuelmaPalette::darkPalette() : QuelmaPalette::light();
  QuelmaTheme::apply(this, _shown);

  inputs.theme = &_theme;
  _home = new HomeScreen(std::move(inputs));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_home);
  QuelmaTheme::apply(this, _shown);

  _animation = new QVariantAnimation(this);
  _animation->setDuration(kThemeAnimationMs);
  _animation->setStartValue(0.0);
  _animation->setEndValue(1.0);
  _themeChanges = _theme.addListener([this] { applyTheme(true); });
}

QuelmaApp::~QuelmaApp() {
  _badge.reset();
  // The screens go before the models they listen to (the gate holds the home screen when there is
  // one).
  if (_gate) {
    delete _gate;
  } else {
    delete _home;
  }
  _gate = nullptr;
  _home = nullptr;
}

void QuelmaApp::installUpdateGate(UpdateGateInputs inputs) {
  if (_gate) return;
  auto* column = layout();
  column->removeWidget(_home);
  _gate = new UpdateGate(_home, std::move(inputs));
  column->addWidget(_gate);
  QuelmaTheme::apply(this, _shown);
}

void QuelmaApp::setSharingBadge(std::unique_ptr<SharingBadge> badge) {
  _badge = std::move(badge);
  if (_badge && isVisible()) _badge->follow(window());
}

void QuelmaApp::showEvent(QShowEvent* event) {
  // Shown inside the program's window: that window's visibility decides.
  if (_badge) _badge->follow(window());
  QWidget::showEvent(event);
}

void QuelmaApp::changeEvent(QEvent* event) {
  // The system's light/dark preference changed: follow it when the mode says so.
  if (event->type() == QEvent::ApplicationPaletteChange && _theme.mode() == ThemeMode::system) applyTheme(true);
  QWidget::changeEvent(event);
}

void QuelmaApp::applyTheme(bool animated) {
  const QuelmaPalette target = _theme.isDark() ? QuelmaPalette::darkPalette() : QuelmaPalette::light();
  if (target == _shown && _animation->state() != QAbstractAnimation::Running) return;
  _animation->stop();
  _animation->disconnect(this);
  if (!animated || !isVisible()) {
    _shown = target;
    QuelmaTheme::apply(this, _shown);
    return;
  }
  const QuelmaPalette from = QuelmaTheme::palette();
  // Painted parts blend frame by frame; styled parts (text, buttons, fields) switch at the end,
  // since restyling the whole tree every frame costs more than a frame.
  connect(_animation, &QVariantAnimation::valueChanged, this, [this, from, target](const QVariant& value) {
    QuelmaTheme::apply(nullptr, QuelmaPalette::lerp(from, target, value.toDouble()));
    update();
    for (QWidget* child : findChildren<QWidget*>()) child->update();
  });
  connect(_animation, &QVariantAnimation::finished, this, [this, target] {
    _shown = target;
    QuelmaTheme::apply(this, _shown);
  });
  _animation->start();
}

}  // namespace quelma
