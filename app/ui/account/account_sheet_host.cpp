#include "app/ui/account/account_sheet_host.h"

#include <QTimer>
#include <QWidget>

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

AccountSheetHost::AccountSheetHost(AccountModel& model, Clock& clock, QWidget* window, AccountSheetLinks links)
    : QObject(window), _model(model), _clock(clock), _window(window), _links(std::move(links)) {
  _changes = _model.addListener([this] { check(); });
  check();
}

AccountSheetHost::~AccountSheetHost() {
  _changes.cancel();
  if (_sheet) delete _sheet.data();
}

void AccountSheetHost::check() {
  if (!_model.sheetRequest() || _sheet || _scheduled) return;
  // After the current frame: the request may come from inside another screen's handler.
  _scheduled = true;
  QTimer::singleShot(0, this, [this] {
    _scheduled = false;
    open();
  });
}

void AccountSheetHost::open() {
  const auto request = _model.sheetRequest();
  if (!request || _sheet) return;
  auto* sheet = new AccountSheet(_model, *request, _clock, _links, _window);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  _sheet = sheet;
  auto model = _model.shared_from_this();
  connect(sheet, &QDialog::finished, this, [this, model](int result) {
    _sheet = nullptr;
    spawn(model->sheetClosed(result == QDialog::Accepted),
          [](std::exception_ptr error) { appLog("[account] the retry after the sheet failed: " + describe(error)); });
  });
  sheet->open();
}

}  // namespace quelma
