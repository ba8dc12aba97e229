#pragma once
// The settings page: its cards in a column — the account card and the unattended card, each in a
// normal launch with its model.

#include <QWidget>

#include "app/session/account/account_model.h"
#include "app/session/unattended/unattended_model.h"
#include "app/ui/account/account_card.h"
#include "app/ui/unattended/unattended_card.h"

namespace quelma {

struct SettingsPageInputs {
  AccountModel* account = nullptr;        // none in a one-shot launch
  UnattendedModel* unattended = nullptr;  // likewise
  bool oneShot = false;
};

class SettingsPage : public QWidget {
public:
  explicit SettingsPage(SettingsPageInputs inputs, QWidget* parent = nullptr);
  AccountCard* accountCard() const { return _account; }
  UnattendedCard* unattendedCard() const { return _unattended; }

private:
  AccountCard* _account = nullptr;
  UnattendedCard* _unattended = nullptr;
};

}  // namespace quelma
