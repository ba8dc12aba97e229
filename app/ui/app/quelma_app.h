#pragma once
// The root of the screens: owns the theme controller, applies the light or dark theme (changes
// blend over 200 ms) and holds the home screen.

#include <QWidget>
#include <memory>

#include "app/base/subscription.h"
#include "app/ui/app/home_screen.h"
#include "app/ui/session/sharing_badge.h"
#include "app/ui/theme/quelma_palette.h"
#include "app/ui/theme/theme_controller.h"
#include "app/ui/update/update_gate.h"

class QVariantAnimation;

namespace quelma {

class QuelmaApp : public QWidget {
public:
  static constexpr int kThemeAnimationMs = 200;

  // `inputs.theme` is ignored: the application owns its theme controller.
  QuelmaApp(HomeScreenInputs inputs, ThemeController::SystemIsDark systemIsDark = {}, QWidget* parent = nullptr);
  ~QuelmaApp() override;

  ThemeController& theme() { return _theme; }
  HomeScreen* homeScreen() const { return _home; }
  // Puts the update gate around the home screen; call it before the window is shown.
  void installUpdateGate(UpdateGateInputs inputs);
  UpdateGate* updateGate() const { return _gate; }
  // Models the application keeps alive for as long as the screens (the live adapters).
  void keepAlive(std::shared_ptr<void> object) { _kept.push_back(std::move(object)); }
  // The window of its own that says the screen is shared while this window is out of sight.
  void setSharingBadge(std::unique_ptr<SharingBadge> badge);
  SharingBadge* sharingBadge() const { return _badge.get(); }

protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void applyTheme(bool animated);

  ThemeController _theme;
  HomeScreen* _home = nullptr;
  UpdateGate* _gate = nullptr;
  QuelmaPalette _shown;
  QVariantAnimation* _animation = nullptr;
  Subscription _themeChanges;
  std::vector<std::shared_ptr<void>> _kept;
  // Goes before the kept models it listens to.
  std::unique_ptr<SharingBadge> _badge;
};

}  // namespace quelma
