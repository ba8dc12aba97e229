#pragma once
// The unattended-access card of the settings page: set it up with a password, change the password,
// switch it off, and whether Quelma starts at login. A view of the unattended model plus the one
// form it has open and the message the model last returned.

#include <QPointer>
#include <cstdint>
#include <optional>
#include <string>

#include "app/base/subscription.h"
#include "app/common/session_mode.h"
#include "app/session/unattended/unattended_model.h"
#include "app/ui/theme/components.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace quelma {

// The line that tells the person someone is being refused, or an empty text when nobody is.
QString unattendedRefusalText(std::int64_t refusals, std::optional<WallTime> lastRefusedAt, bool paced);

class UnattendedCard : public QuelmaCard {
public:
  enum class Form { none, setUp, change };

  explicit UnattendedCard(UnattendedModel& model, QWidget* parent = nullptr);

  Form form() const { return _form; }
  // The message in the banner, when there is one.
  const std::optional<QString>& message() const { return _message; }
  QStringList texts() const { return shownTexts(this); }

  void openForm(Form form);
  void submit();
  void turnOff();

protected:
  // The refusals are read again each time the card comes into view.
  void showEvent(QShowEvent* event) override;

private:
  void refresh();
  void showMessage(std::optional<std::string> message);
  void selectMode(SessionMode mode);

  UnattendedModel& _model;
  Form _form = Form::none;
  SessionMode _chosenMode = SessionMode::control;
  std::optional<QString> _message;
  QWidget* _header = nullptr;
  QWidget* _banner = nullptr;
  QPushButton* _setUp = nullptr;
  QWidget* _onPanel = nullptr;
  QWidget* _refusals = nullptr;
  QCheckBox* _loginSwitch = nullptr;
  QWidget* _onActions = nullptr;
  QPushButton* _change = nullptr;
  QPushButton* _off = nullptr;
  QWidget* _formPanel = nullptr;
  QLineEdit* _password = nullptr;
  QLineEdit* _confirm = nullptr;
  QWidget* _modePanel = nullptr;
  QPushButton* _control = nullptr;
  QPushButton* _viewOnly = nullptr;
  QCheckBox* _startAtLogin = nullptr;
  QPushButton* _submit = nullptr;
  QPushButton* _cancel = nullptr;
  Subscription _changes;
};

}  // namespace quelma
