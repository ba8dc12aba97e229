#include "app/composition/compose_ui.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/composition/app_composition.h"
#include "app/session/invites/launch_invite_model.h"
#include "app/ui/app/quelma_app.h"
#include "app/ui/session/live_session_models.h"

namespace quelma {

namespace {

// The overlay's view of the launch invite model.
class LiveLaunchLink final : public LaunchLinkScreenModel {
public:
  // The model lives as long as the composition, which outlives the screens.
  explicit LiveLaunchLink(LaunchInviteModel* model)
      : _model(model), _relay(_model->addListener([this] { notifyListeners(); })) {}
  bool dead() const override { return _model->dead(); }
  void dismiss() override { _model->dismiss(); }

private:
  LaunchInviteModel* _model;
  Subscription _relay;
};

}  // namespace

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
  // Connecting with a password and this computer's unattended access, only in a normal launch.
  inputs.unattendedModel = composition.unattendedModel();
  inputs.unattended = inputs.unattendedModel != nullptr;
  inputs.account = composition.accountModel().get();
  inputs.webHost = composition.webHost();
  inputs.network = &composition.networkSettings();
  inputs.sound = &composition.soundSettings();
  inputs.monitors = &composition.monitorMenu();
  InviteModel* invites = composition.inviteModel();
  std::shared_ptr<LiveLaunchLink> launchLink;
  if (auto* launch = composition.launchInviteModel()) launchLink = std::make_shared<LiveLaunchLink>(launch);
  inputs.invites = invites;
  inputs.giveAccess = composition.giveAccessModel();
  inputs.launchLink = launchLink.get();
  inputs.safetyCode = &composition.safetyCode();
  inputs.shareLink = composition.shareLinkConsent();

  // Quit from the window (the sharing badge, the about card): the native side closes the window for
  // good, which runs the program's orderly quit. With unattended access on, asked first, as the
  // tray asks.
  UnattendedModel* unattended = composition.unattendedModel();
  const QuelmaPlatform platform = composition.platform();
  auto quit = [permissions, unattended, platform] {
    if (unattended != nullptr && unattended->modeWhenOn()) {
      QMessageBox box(QMessageBox::Question, QStringLiteral("Quit Quelma?"),
                      QStringLiteral("This ") + QString::fromStdString(deviceWord(platform)) +
                          QStringLiteral(" can't be reached with your unattended password until Quelma opens again "
                                         "(it opens at your next sign-in)."),
                      QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Cancel);
      if (box.exec() != QMessageBox::Ok) return;
    }
    spawn(permissions->quit(), [](std::exception_ptr error) { appLog("ui: quit failed: " + describe(error)); });
  };
  inputs.quit = quit;

  auto app = std::make_unique<QuelmaApp>(std::move(inputs));
  SharingBadgeInputs badge;
  badge.host = host.get();
  badge.platform = composition.platform();
  badge.quit = quit;
  app->setSharingBadge(std::make_unique<SharingBadge>(std::move(badge)));
  app->keepAlive(presence);
  app->keepAlive(host);
  app->keepAlive(controller);
  if (launchLink) app->keepAlive(launchLink);

  if (const auto& check = composition.updateCheck()) {
    UpdateGateInputs gate;
    gate.check = check;
    gate.changeSources = {host.get(), controller.get()};
    if (invites != nullptr) gate.changeSources.push_back(invites);
    gate.holds = [host = host.get(), controller = controller.get(), invites] {
      return sessionHoldsUpdate(controller->state(), host->state(), invites != nullptr && invites->creatingOrLive());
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
