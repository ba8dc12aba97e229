#include "app/ui/app/home_screen.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QVBoxLayout>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/config/app_version.h"
#include "app/session/invites/invite_links.h"
#include "app/ui/account/account_chip.h"
#include "app/ui/account/account_sheet_host.h"
#include "app/ui/pages/devices_page.h"
#include "app/ui/pages/home_page.h"
#include "app/ui/pages/settings_page.h"
#include "app/ui/session/session_overlay.h"
#include "app/ui/shell/app_shell.h"
#include "app/ui/unattended/unattended_card.h"

namespace quelma {

namespace {
// A free coroutine: what it needs is in its own frame, not in a lambda that may be gone.
QCoro::Task<void> createInvite(InviteModel* invites) { co_await invites->create(); }

QCoro::Task<void> connectNow(HostScreenModel* host, ControllerScreenModel* controller, std::string computerId,
                             std::optional<std::string> password) {
  host->clearNotice();
  controller->clearNotice();
  controller->connect(computerId, std::move(password));
  co_return;
}
}  // namespace

HomeScreen::HomeScreen(HomeScreenInputs inputs, QWidget* parent) : QWidget(parent), _in(std::move(inputs)) {
  if (_in.refreshPermissions) {
    _in.refreshPermissions();
    _resumed =
        QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
          if (state == Qt::ApplicationActive) _in.refreshPermissions();
        });
  }

  _presenceChanges = _in.presence->addListener([this] { attachHost(); });
  attachHost();
  // One notice at a time: whichever model has something to say silences the other. Each clears
  // only a notice that is there, so the two listeners never call each other back and forth.
  _controllerChanges = _in.controller->addListener([this] {
    const bool speaking = _in.controller->notice() || !std::holds_alternative<ControllerIdle>(_in.controller->state());
    if (speaking && _in.host->notice()) _in.host->clearNotice();
  });
  _hostChanges = _in.host->addListener([this] {
    const bool speaking =
        _in.host->notice() || !std::holds_alternative<HostIdle>(_in.host->state()) || _in.host->answeringOnItsOwn();
    if (speaking && _in.controller->notice()) _in.controller->clearNotice();
  });

  SessionOverlayInputs overlay;
  overlay.host = _in.host;
  overlay.controller = _in.controller;
  overlay.presence = _in.presence;
  overlay.launchLink = _in.launchLink;
  overlay.shareLink = _in.shareLink;
  overlay.clock = _in.clock;
  overlay.platform = _in.platform;
  overlay.showHostStates = true;
  overlay.safetyCode = _in.safetyCode;
  overlay.sound = _in.sound;
  overlay.monitors = _in.monitors;
  if (offersPassword()) {
    overlay.usePasswordFor = [this](const std::string& computerId) {
      _in.controller->cancel();
      _prefill.usePasswordFor(computerId);
    };
  }
  _overlay = new SessionOverlay(std::move(overlay));

  AppShellParts parts;
  parts.presence = _in.presence;
  parts.theme = _in.theme;
  parts.pageBuilder = [this](QuelmaDestination destination) { return buildPage(destination); };
  parts.noticeBanner = new SessionNoticeBanner(*_in.host, *_in.controller);
  parts.overlay = _overlay;
  parts.oneShot = _in.oneShot;
  parts.platform = _in.platform;
  const bool accounts = _in.account != nullptr && !_in.oneShot;
  if (accounts) {
    parts.accountChip = new AccountChip(*_in.account, [this] { _shell->select(QuelmaDestination::settings); });
  }
  _shell = new AppShell(std::move(parts));
  if (accounts && _in.clock != nullptr) {
    const QString origin = QString::fromStdString(webOriginText(_in.webHost));
    AccountSheetLinks links;
    // No links to pages the backend does not serve (the local backend).
    if (servesLegalPages(_in.webHost)) {
      links.terms = origin + QStringLiteral("/terms/");
      links.privacy = origin + QStringLiteral("/privacy/");
    }
    links.open = [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); };
    _accountSheets = new AccountSheetHost(*_in.account, *_in.clock, this, std::move(links));
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_shell);
}

bool HomeScreen::offersPassword() const { return _in.unattended && _in.controller->supportsPassword(); }

void HomeScreen::attachHost() {
  if (auto device = _in.presence->device()) _in.host->attach(device->id);
}

void HomeScreen::connectTo(const std::string& computerId, std::optional<std::string> password) {
  if (_in.account == nullptr || _in.oneShot) {
    spawn(connectNow(_in.host, _in.controller, computerId, std::move(password)));
    return;
  }
  // The account state first: a signed-in device that is not linked yet links now, so its first
  // request is not refused for want of an account.
  spawn(_in.account->requireAccount([host = _in.host, controller = _in.controller, computerId, password] {
    return connectNow(host, controller, computerId, password);
  }),
        [](std::exception_ptr e) { appLog("ui: connect failed: " + describe(e)); });
}

QWidget* HomeScreen::buildPage(QuelmaDestination destination) {
  if (destination == QuelmaDestination::settings) {
    SettingsPageInputs settings;
    settings.account = _in.account;
    settings.unattended = _in.unattendedModel;
    settings.oneShot = _in.oneShot;
    settings.theme = _in.theme;
    settings.network = _in.network;
    settings.sound = _in.sound;
    settings.about.presence = _in.presence;
    settings.about.platform = _in.platform;
    if (auto version = readAppVersion()) settings.about.version = QString::fromStdString(*version);
    settings.about.webHost = QString::fromStdString(_in.webHost);
    settings.about.quit = _in.quit;
    const QString company = QGuiApplication::organizationName();
    settings.about.legalNotice =
        (company.isEmpty() ? QString() : QStringLiteral("\u00a9 ") + company + QStringLiteral(". ")) +
        QStringLiteral("Quelma comes with no warranty.");
    settings.about.open = [](const QString& address) {
      return QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
    };
    return new SettingsPage(std::move(settings));
  }
  if (destination == QuelmaDestination::devices) {
    DevicesPageInputs devices;
    devices.presence = _in.presence;
    devices.host = _in.host;
    devices.controller = _in.controller;
    devices.platform = _in.platform;
    return new DevicesPage(devices);
  }
  if (destination == QuelmaDestination::security) return new SecurityPage(_in.platform, linuxSharing());
  HomePageInputs page;
  page.presence = _in.presence;
  page.host = _in.host;
  page.controller = _in.controller;
  page.prefill = &_prefill;
  page.oneShot = _in.oneShot;
  page.platform = _in.platform;
  page.unattended = _in.unattendedModel;
  page.clock = _in.clock;
  page.invites = _in.invites;
  page.giveAccess = _in.oneShot ? nullptr : _in.giveAccess;
  page.copyText = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
  if (_in.invites != nullptr && _in.account != nullptr && !_in.oneShot) {
    // Signed out or unlinked: the account sheet first, then the invite.
    page.createInvite = [account = _in.account, invites = _in.invites] {
      spawn(account->requireAccount([invites] { return createInvite(invites); }),
            [](std::exception_ptr e) { appLog("ui: create invite failed: " + describe(e)); });
    };
  }
  page.actions.connect = [this](const std::string& id) { connectTo(id, std::nullopt); };
  if (offersPassword()) {
    page.actions.connectWithPassword = [this](const std::string& id, const std::string& password) {
      connectTo(id, password);
    };
  }
  return new HomePage(std::move(page));
}

}  // namespace quelma
