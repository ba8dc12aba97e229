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
  column->addStretch(1);
}

}  // namespace quelma
