#include "app/composition/compose_ui.h"

#include <QDesktopServices>
#include <QUrl>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/composition/app_composition.h"
#include "app/ui/app/quelma_app.h"
#include "app/ui/session/live_session_models.h"

namespace quelma {

std::unique_ptr<QuelmaApp> buildQuelmaApp(AppComposition& composition, Clock& clock) {
  auto presence = std::make_shared<DevicePresenceView>(composition.presence());
  auto host = std::make_shared<LiveHostScreenModel>(composition.hostModelPointer());
  auto controller = std::make_shared<LiveControllerScreenModel>(composition.controllerModelPointer());
  PermissionsModel* permissions = &composition.permissions();

  HomeScreenInputs inputs;
  inputs.presence = presence.get();
  inputs.host = host.get();
  inputs.controller = controller.get();
  inputs.clock = &clock;
  inputs.platform = composition.platform();
  inputs.oneShot = composition.oneShot();
  inputs.refreshPermissions = [permissions] {
    spawn(permissions->refresh(),
          [](std::exception_ptr error) { appLog("ui: permissions refresh failed: " + describe(error)); });
  };
  // Dialling with a password and this computer's unattended access, only in a normal launch.
  inputs.unattendedModel = composition.unattendedModel();
  inputs.unattended = inputs.unattendedModel != nullptr;
  inputs.account = composition.accountModel().get();
  inputs.webHost = composition.webHost();
  inputs.network = &composition.networkSettings();

  auto app = std::make_unique<QuelmaApp>(std::move(inputs));
  app->keepAlive(presence);
  app->keepAlive(host);
  app->keepAlive(controller);

  if (const auto& check = composition.updateCheck()) {
    UpdateGateInputs gate;
    gate.check = check;
    gate.changeSources = {host.get(), controller.get()};
    // No invite model in this build yet: only the two session models hold the update back.
    gate.holds = [host = host.get(), controller = controller.get()] {
      return sessionHoldsUpdate(controller->state(), host->state());
    };
    gate.open = [](const std::string& address) {
      return QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
    };
    gate.clock = &clock;
    gate.platform = composition.platform();
    app->installUpdateGate(std::move(gate));
    app->keepAlive(check);
  }
  return app;
}

}  // namespace quelma
