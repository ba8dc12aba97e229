#pragma once
// The sidebar's account chip: "Log in" while signed out; the initial, name and e-mail once signed
// in, tapping which runs the given action (the settings page).

#include <QWidget>
#include <functional>

#include "app/base/subscription.h"
#include "app/session/account/account_model.h"

namespace quelma {

class AccountChip : public QWidget {
public:
  AccountChip(AccountModel& model, std::function<void()> onTap, QWidget* parent = nullptr);

private:
  void rebuild();

  AccountModel& _model;
  std::function<void()> _onTap;
  QWidget* _content = nullptr;
  Subscription _changes;
};

}  // namespace quelma
