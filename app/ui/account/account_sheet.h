#pragma once
// The account sheet: log in, sign up, the e-mailed code with its resend countdown, a forgotten
// password, a new password and a changed one. It runs one request of the account model and closes
// with true only when that request was met.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>

#include "app/base/clock.h"
#include "app/session/account/account_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quelma {

class CodeBoxes;
class PasswordChecklist;

enum class AccountStep { logIn, signUp, exists, code, forgot, newPassword, changePassword };

// Opens an address in the system's browser (the terms and privacy pages).
using LinkOpener = std::function<void(const QString& address)>;

struct AccountSheetLinks {
  QString terms;
  QString privacy;
  LinkOpener open;
};

class AccountSheet : public QDialog {
public:
  static constexpr int kMaxWidth = 440;
  static constexpr int kResendSeconds = 60;

  AccountSheet(AccountModel& model, AccountSheetRequest request, Clock& clock, AccountSheetLinks links = {},
               QWidget* parent = nullptr);
  ~AccountSheet() override;

  AccountStep step() const { return _step; }
  CodePurpose codePurpose() const { return _purpose; }
  bool busy() const { return _busy; }
  std::optional<QString> errorText() const { return _error; }
  std::optional<QString> fieldError(const std::string& field) const;
  int resendSeconds() const { return _countdown; }
  QString title() const;
  CodeBoxes* codeBoxes() const { return _code; }
  // Every field and button has its key as object name ("account-email", "account-submit", ...).

  void reject() override;

private:
  struct Field {
    QWidget* box = nullptr;
    QLabel* label = nullptr;
    QLineEdit* edit = nullptr;
    QLabel* error = nullptr;
  };
  Field makeField(const std::string& name, const QString& label, bool password);
  QPushButton* makeButton(const QString& text, const char* key, std::function<void()> onClick);
  void moveTo(AccountStep step, bool keepError = false);
  bool validate(std::map<std::string, std::optional<std::string>> errors);
  void render();
  void startCountdown();
  void clearPasswords();
  std::string email() const;
  std::string typed(const Field& field) const;
  void submit();
  void secondary(const char* key);
  void finishWith(bool success);

  // Runs one call of the login; an AccountFailure becomes the banner's text. False on a failure
  // or when the sheet is gone.
  QCoro::Task<bool> run(QCoro::Task<void> action, std::optional<AccountFailure>* failure = nullptr);
  QCoro::Task<void> logIn();
  QCoro::Task<void> signUp();
  QCoro::Task<void> forgot();
  QCoro::Task<void> resend();
  QCoro::Task<void> verify(QString code);
  QCoro::Task<void> savePassword();
  QCoro::Task<void> changePassword();
  QCoro::Task<void> finish();

  AccountModel& _model;
  AccountSheetRequest _request;
  Clock& _clock;
  AccountSheetLinks _links;
  AccountStep _step = AccountStep::logIn;
  CodePurpose _purpose = CodePurpose::signup;
  std::map<std::string, std::string> _fieldErrors;
  std::optional<QString> _error;
  bool _busy = false;
  std::optional<std::string> _pendingPassword;
  int _countdown = 0;
  ScopedTimer _countdownTimer;

  QLabel* _title = nullptr;
  QLabel* _subtitle = nullptr;
  QPushButton* _close = nullptr;
  QLabel* _message = nullptr;
  QLabel* _existsText = nullptr;
  Field _name;
  Field _email;
  Field _password;
  Field _confirm;
  PasswordChecklist* _checklist = nullptr;
  QLabel* _terms = nullptr;
  CodeBoxes* _code = nullptr;
  QPushButton* _primary = nullptr;
  QWidget* _spinner = nullptr;
  std::map<std::string, QPushButton*> _buttons;
  QLabel* _errorBanner = nullptr;
};

}  // namespace quelma
