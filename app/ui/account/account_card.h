#pragma once
// The settings page's account card: log in while signed out (with the note after a deletion); the
// name and verified e-mail once signed in, with change password, log out (here or everywhere) and
// delete account.

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

#include "app/base/subscription.h"
#include "app/session/account/account_model.h"
#include "app/ui/theme/components.h"

namespace quelma {

struct AccountCardHooks {
  // Asks before a log-out that ends the session being viewed; true to log out.
  std::function<bool(QWidget* parent)> confirmLogOut;
  // Shows the delete dialog; true when the account was deleted.
  std::function<bool(QWidget* parent)> deleteAccount;
};

class AccountCard : public QWidget {
public:
  AccountCard(AccountModel& model, AccountCardHooks hooks = {}, QWidget* parent = nullptr);

  bool busy() const { return _busy; }
  std::optional<QString> errorText() const { return _error; }

private:
  void rebuild();
  QCoro::Task<void> logOut(bool everywhere);

  AccountModel& _model;
  AccountCardHooks _hooks;
  bool _busy = false;
  std::optional<QString> _error;
  QuelmaCard* _card = nullptr;
  QWidget* _content = nullptr;
  Subscription _changes;
};

}  // namespace quelma
