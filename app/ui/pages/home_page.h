#pragma once
// The home page: the identity card, then the connect section (not in a one-shot launch). The
// invite and give-access cards join here when their models do.

#include <QWidget>

#include "app/base/subscription.h"
#include "app/common/platform.h"
#include "app/session/unattended/unattended_model.h"
#include "app/ui/pages/connect_card.h"
#include "app/ui/session/session_models.h"
#include "app/ui/shell/presence_view.h"

namespace quelma {

class IdentityCard;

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
};

class HomePage : public QWidget {
public:
  explicit HomePage(HomePageInputs inputs, QWidget* parent = nullptr);

  // Online, both models idle (and no live invite, once invites are offered).
  static bool connectEnabled(const PresenceView& presence, const HostScreenModel& host,
                             const ControllerScreenModel& controller);

  IdentityCard* identityCard() const { return _identity; }
  ConnectCard* connectCard() const { return _connect; }

private:
  void refreshConnect();

  HomePageInputs _in;
  IdentityCard* _identity;
  ConnectCard* _connect = nullptr;
  Subscription _presenceChanges;
  Subscription _hostChanges;
  Subscription _controllerChanges;
};

}  // namespace quelma
