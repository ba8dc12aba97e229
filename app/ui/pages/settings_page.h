#pragma once
// The settings page: its cards in a column. Only the account card is offered so far, and only in
// a normal launch with an account model.

#include <QWidget>

#include "app/session/account/account_model.h"
#include "app/ui/account/account_card.h"

namespace quelma {

struct SettingsPageInputs {
  AccountModel* account = nullptr;  // none in a one-shot launch
  bool oneShot = false;
};

class SettingsPage : public QWidget {
public:
  explicit SettingsPage(SettingsPageInputs inputs, QWidget* parent = nullptr);
  AccountCard* accountCard() const { return _account; }

private:
  AccountCard* _account = nullptr;
};

}  // namespace quelma
