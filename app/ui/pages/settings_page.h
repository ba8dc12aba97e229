#pragma once
// The settings page: its cards in a column — the account card and the unattended card (each in a
// normal launch with its model), then the appearance, network and about cards.

#include <QWidget>

#include "app/session/account/account_model.h"
#include "app/session/ice/network_settings.h"
#include "app/session/unattended/unattended_model.h"
#include "app/ui/account/account_card.h"
#include "app/ui/pages/settings_cards.h"
#include "app/ui/pages/sound_card.h"
#include "app/ui/unattended/unattended_card.h"

namespace quelma {

struct SettingsPageInputs {
  AccountModel* account = nullptr;        // none in a one-shot launch
  UnattendedModel* unattended = nullptr;  // likewise
  bool oneShot = false;
  ThemeController* theme = nullptr;
  NetworkSettings* network = nullptr;
  SoundSettings* sound = nullptr;  // the sound card; none: no card
  // The about card's inputs (its presence, platform, version, web host and openers).
  AboutCardInputs about;
};

class SettingsPage : public QWidget {
public:
  explicit SettingsPage(SettingsPageInputs inputs, QWidget* parent = nullptr);
  AccountCard* accountCard() const { return _account; }
  UnattendedCard* unattendedCard() const { return _unattended; }
  AppearanceCard* appearanceCard() const { return _appearance; }
  NetworkCard* networkCard() const { return _network; }
  AboutCard* aboutCard() const { return _about; }
  SoundCard* soundCard() const { return _sound; }

private:
  AccountCard* _account = nullptr;
  UnattendedCard* _unattended = nullptr;
  AppearanceCard* _appearance = nullptr;
  NetworkCard* _network = nullptr;
  AboutCard* _about = nullptr;
  SoundCard* _sound = nullptr;
};

}  // namespace quelma
