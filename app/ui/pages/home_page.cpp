#include "app/ui/pages/home_page.h"

#include <QVBoxLayout>

#include "app/ui/pages/identity_card.h"

namespace quelma {

HomePage::HomePage(HomePageInputs inputs, QWidget* parent) : QWidget(parent), _in(std::move(inputs)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  _identity = new IdentityCard(*_in.presence, _in.platform, _in.unattended);
  column->addWidget(_identity);
  if (!_in.oneShot) {
    _connect = new ConnectCard(_in.actions, _in.prefill);
    column->addWidget(_connect);
    const auto refresh = [this] { refreshConnect(); };
    _presenceChanges = _in.presence->addListener(refresh);
    _hostChanges = _in.host->addListener(refresh);
    _controllerChanges = _in.controller->addListener(refresh);
    refreshConnect();
  }
}

bool HomePage::connectEnabled(const PresenceView& presence, const HostScreenModel& host,
                              const ControllerScreenModel& controller) {
  return presence.online() && std::holds_alternative<ControllerIdle>(controller.state()) &&
         std::holds_alternative<HostIdle>(host.state());
}

void HomePage::refreshConnect() {
  _connect->setEnabledState(connectEnabled(*_in.presence, *_in.host, *_in.controller));
}

}  // namespace quelma
