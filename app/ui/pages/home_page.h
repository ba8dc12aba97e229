#pragma once
// The home page: the identity card, then the connect section with the invite card beside the
// connect card (below it when the page is narrow), then the give-access card; a one-shot launch
// shows the identity card only.

#include <QWidget>

class QBoxLayout;

#include "app/base/clock.h"
#include "app/base/subscription.h"
#include "app/common/platform.h"
#include "app/session/invites/give_access_model.h"
#include "app/session/invites/invite_model.h"
#include "app/session/unattended/unattended_model.h"
#include "app/ui/pages/connect_card.h"
#include "app/ui/session/session_models.h"
#include "app/ui/shell/presence_view.h"

namespace quelma {

class IdentityCard;
class InviteCard;
class GiveAccessCard;

struct HomePageInputs {
  PresenceView* presence = nullptr;
  HostScreenModel* host = nullptr;
  ControllerScreenModel* controller = nullptr;
  ConnectPrefill* prefill = nullptr;
  ConnectCardActions actions;
  bool oneShot = false;
  QuelmaPlatform platform = currentPlatform();
  // None in a one-shot launch.
  UnattendedModel* unattended = nullptr;
  // The invite model (the invite card) and the give-access model (its card); either may be none.
  InviteModel* invites = nullptr;
  GiveAccessModel* giveAccess = nullptr;
  // Creates an invite, through the account gate where there is one.
  std::function<void()> createInvite;
  // Puts text on the system clipboard.
  std::function<void(const QString&)> copyText;
  Clock* clock = nullptr;
};

class HomePage : public QWidget {
public:
  explicit HomePage(HomePageInputs inputs, QWidget* parent = nullptr);

  // The side-by-side layout of the connect and invite cards needs this much width.
  static constexpr int kSideBySideWidth = 760;

  // Online, both models idle, and no invite being made or shown.
  static bool connectEnabled(const PresenceView& presence, const HostScreenModel& host,
                             const ControllerScreenModel& controller, const InviteModel* invites = nullptr);

  IdentityCard* identityCard() const { return _identity; }
  ConnectCard* connectCard() const { return _connect; }
  InviteCard* inviteCard() const { return _invite; }
  GiveAccessCard* giveAccessCard() const { return _giveAccess; }
  bool sideBySide() const;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void refreshConnect();
  void refreshGiveAccess();

  HomePageInputs _in;
  IdentityCard* _identity;
  ConnectCard* _connect = nullptr;
  InviteCard* _invite = nullptr;
  GiveAccessCard* _giveAccess = nullptr;
  QBoxLayout* _connectRow = nullptr;
  Subscription _presenceChanges;
  Subscription _inviteChanges;
  Subscription _giveAccessChanges;
  Subscription _hostChanges;
  Subscription _controllerChanges;
};

}  // namespace quelma
