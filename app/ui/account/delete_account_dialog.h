#pragma once
// Deleting the account: what goes with it, then the password to confirm. Closes with true once the
// account is deleted.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>

#include "app/session/account/account_model.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quelma {

class DeleteAccountDialog : public QDialog {
public:
  static constexpr int kMaxWidth = 440;

  explicit DeleteAccountDialog(AccountModel& model, QWidget* parent = nullptr);

  bool onPasswordStep() const { return _passwordStep; }
  bool deleting() const { return _deleting; }
  std::optional<QString> errorText() const { return _error; }
  void reject() override;

private:
  void render();
  void toPasswordStep();
  QCoro::Task<void> remove();

  AccountModel& _model;
  bool _passwordStep = false;
  bool _deleting = false;
  bool _stillSignedIn = true;
  std::optional<QString> _error;
  std::optional<QString> _fieldError;
  QLabel* _title = nullptr;
  QWidget* _icon = nullptr;
  QWidget* _first = nullptr;
  QWidget* _second = nullptr;
  QLineEdit* _password = nullptr;
  QLabel* _passwordError = nullptr;
  QLabel* _banner = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _continue = nullptr;
  QPushButton* _confirm = nullptr;
};

}  // namespace quelma
