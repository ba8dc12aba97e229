#pragma once
// Opens the account sheet whenever the account model holds a sheet request and none is open, and
// reports each close back to the model (which may then retry what needed the account).

#include <QObject>
#include <QPointer>

#include "app/base/clock.h"
#include "app/base/subscription.h"
#include "app/session/account/account_model.h"
#include "app/ui/account/account_sheet.h"

class QWidget;

namespace quelma {

class AccountSheetHost : public QObject {
public:
  // Sheets open as modal dialogs over `window`.
  AccountSheetHost(AccountModel& model, Clock& clock, QWidget* window, AccountSheetLinks links = {});
  ~AccountSheetHost() override;

  AccountSheet* sheet() const { return _sheet; }

private:
  void check();
  void open();

  AccountModel& _model;
  Clock& _clock;
  QPointer<QWidget> _window;
  AccountSheetLinks _links;
  QPointer<AccountSheet> _sheet;
  bool _scheduled = false;
  Subscription _changes;
};

}  // namespace quelma
