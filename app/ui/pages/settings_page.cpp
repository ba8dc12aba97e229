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
  column->addStretch(1);
}

}  // namespace quelma
