#include "app/ui/pages/settings_page.h"

#include <QVBoxLayout>

namespace quelma {

SettingsPage::SettingsPage(SettingsPageInputs inputs, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  if (inputs.account != nullptr && !inputs.oneShot) {
    _account = new AccountCard(*inputs.account);
    column->addWidget(_account);
  }
  if (inputs.unattended != nullptr && !inputs.oneShot) {
    _unattended = new UnattendedCard(*inputs.unattended);
    column->addWidget(_unattended);
  }
  if (inputs.theme != nullptr) {
    _appearance = new AppearanceCard(*inputs.theme, inputs.about.platform);
    column->addWidget(_appearance);
  }
  if (inputs.network != nullptr) {
    _network = new NetworkCard(*inputs.network);
    column->addWidget(_network);
  }
  if (inputs.sound != nullptr) {
    _sound = new SoundCard(*inputs.sound);
    column->addWidget(_sound);
  }
  _about = new AboutCard(std::move(inputs.about));
  column->addWidget(_about);
  column->addStretch(1);
}

}  // namespace quelma
