#pragma once
// The card that connects to another device: a Computer ID field, "Connect", and when unattended access
// can be used, a password field behind "Use a password".

#include <functional>
#include <optional>
#include <string>

#include "app/base/subscription.h"
#include "app/ui/pages/connect_prefill.h"
#include "app/ui/theme/components.h"

class QLineEdit;
class QPushButton;

namespace quelma {

struct ConnectCardActions {
  std::function<void(const std::string& computerId)> connect;
  // None when this installation offers no unattended access.
  std::function<void(const std::string& computerId, const std::string& password)> connectWithPassword;
};

class ConnectCard : public QuelmaCard {
public:
  ConnectCard(ConnectCardActions actions, ConnectPrefill* prefill, QWidget* parent = nullptr);

  void setEnabledState(bool enabled);
  bool cardEnabled() const { return _enabled; }
  void submit();

  QLineEdit* idField() const { return _id; }
  QLineEdit* passwordField() const { return _password; }
  QPushButton* connectButton() const { return _connect; }
  // None without the password action.
  QPushButton* usePasswordButton() const { return _usePassword; }

private:
  void showPassword();
  void takePrefill();

  ConnectCardActions _actions;
  ConnectPrefill* _prefill;
  bool _enabled = true;
  QLineEdit* _id;
  QLineEdit* _password;
  QPushButton* _connect;
  QPushButton* _usePassword = nullptr;
  Subscription _prefillChanges;
};

}  // namespace quelma
