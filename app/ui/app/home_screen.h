#pragma once
// The window's content: the shell with its pages, the session notice banner and the session
// overlay, wired to the session models. It attaches the host model to this computer's registered
// device and keeps the two models' notices from showing at the same time.

#include <QWidget>
#include <functional>

#include "app/base/clock.h"
#include "app/base/subscription.h"
#include "app/common/platform.h"
#include "app/session/account/account_model.h"
#include "app/session/ice/network_settings.h"
#include "app/session/invites/give_access_model.h"
#include "app/session/invites/invite_model.h"
#include "app/session/invites/share_link_consent.h"
#include "app/session/monitors/monitor_menu_model.h"
#include "app/session/safety/safety_code_model.h"
#include "app/session/unattended/unattended_model.h"
#include "app/session/webrtc/sound_settings.h"
#include "app/ui/pages/connect_prefill.h"
#include "app/ui/session/session_models.h"
#include "app/ui/shell/destinations.h"
#include "app/ui/shell/presence_view.h"
#include "app/ui/theme/theme_controller.h"

namespace quelma {

class AccountSheetHost;
class AppShell;
class SessionOverlay;

struct HomeScreenInputs {
  PresenceView* presence = nullptr;
  HostScreenModel* host = nullptr;
  ControllerScreenModel* controller = nullptr;
  ThemeController* theme = nullptr;
  Clock* clock = nullptr;
  QuelmaPlatform platform = currentPlatform();
  bool oneShot = false;
  // Re-reads the operating system's permissions; none when there is nothing to read.
  std::function<void()> refreshPermissions;
  // Whether this installation offers unattended access (connecting with a password).
  bool unattended = false;
  // The account model (none in a one-shot launch) and the web host of the terms and privacy pages.
  AccountModel* account = nullptr;
  std::string webHost;
  // This computer's unattended access (the identity card's line, the settings card); none in a
  // one-shot launch.
  UnattendedModel* unattendedModel = nullptr;
  // The Force relay setting and the relay's availability (the settings page's network card).
  NetworkSettings* network = nullptr;
  // Sharing this computer's sound (the settings page) and each viewed computer's mute (the remote
  // view's sound button); none: neither is shown.
  SoundSettings* sound = nullptr;
  // The remote view's monitor menu; none: no menu.
  MonitorMenuSource* monitors = nullptr;
  // The invite and give-access models (none in a one-shot launch, or without a backend for them)
  // and the link this copy was started with (none when there was none).
  InviteModel* invites = nullptr;
  GiveAccessModel* giveAccess = nullptr;
  LaunchLinkScreenModel* launchLink = nullptr;
  // The running session's safety code (the host's card and the viewer's screens); none: not shown.
  SafetyCodeSource* safetyCode = nullptr;
  // The card an opened share link shows before anything is sent.
  ShareLinkConsentModel* shareLink = nullptr;
  // Ends the program (the about card's "Quit Quelma"); none where the window has no such choice.
  std::function<void()> quit;
};

class HomeScreen : public QWidget {
public:
  explicit HomeScreen(HomeScreenInputs inputs, QWidget* parent = nullptr);

  // Clears both notices, then connects.
  void connectTo(const std::string& computerId, std::optional<std::string> password);

  AppShell* shell() const { return _shell; }
  SessionOverlay* overlay() const { return _overlay; }
  AccountSheetHost* accountSheetHost() const { return _accountSheets; }
  ConnectPrefill& prefill() { return _prefill; }

private:
  QWidget* buildPage(QuelmaDestination destination);
  bool offersPassword() const;
  void attachHost();

  HomeScreenInputs _in;
  ConnectPrefill _prefill;
  AppShell* _shell = nullptr;
  SessionOverlay* _overlay = nullptr;
  AccountSheetHost* _accountSheets = nullptr;
  Subscription _presenceChanges;
  Subscription _hostChanges;
  Subscription _controllerChanges;
  QMetaObject::Connection _resumed;
};

}  // namespace quelma
