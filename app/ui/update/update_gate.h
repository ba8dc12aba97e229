#pragma once
// Wraps the whole application: shows the update-required page over everything when this build may
// no longer be used, and the notice of a newer build at the bottom, but never while a session is
// running or starting (both show the moment it ends). At start-up it holds pointer input for up to
// the hold delay, so that a required update is seen before anything can be begun.

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/base/change_notifier.h"
#include "app/base/clock.h"
#include "app/base/subscription.h"
#include "app/session/controller/controller_session_model.h"
#include "app/session/host/host_state.h"
#include "app/session/update/update_check.h"
#include "app/ui/update/update_required_screen.h"

namespace quelma {

class UpdateNotice;

// True while a session is starting or running: the host connecting or active (or claiming an
// invite), the controller not idle, or a live invite being made or shown; and while a request
// waits for this computer's answer.
bool sessionHoldsUpdate(const ControllerState& controller, const HostState& host, bool liveInvite = false);

struct UpdateGateInputs {
  std::shared_ptr<UpdateCheck> check;
  // The models whose changes can change the holds test (host, controller, invites).
  std::vector<ChangeNotifier*> changeSources;
  std::function<bool()> holds;
  OpenAddress open;
  Clock* clock = nullptr;
  Duration holdDelay = std::chrono::seconds(2);
  QuelmaPlatform platform = currentPlatform();
};

class UpdateGate : public QWidget {
public:
  // Takes `child` (the whole application) as its own.
  UpdateGate(QWidget* child, UpdateGateInputs inputs, QWidget* parent = nullptr);

  QWidget* child() const { return _child; }
  bool holding() const { return _holding; }
  // The update-required page or the notice, when shown.
  UpdateRequiredScreen* requiredScreen() const { return _required; }
  UpdateNotice* notice() const { return _notice; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void release();
  void redraw();
  void place();

  UpdateGateInputs _in;
  QWidget* _child;
  bool _holding = false;
  ScopedTimer _holdTimer;
  Subscription _checkChanges;
  std::vector<Subscription> _sourceChanges;
  UpdateRequiredScreen* _required = nullptr;
  UpdateRequired _requiredShown;
  UpdateNotice* _notice = nullptr;
  UpdateAvailable _noticeShown;
  QMetaObject::Connection _resumed;
};

}  // namespace quelma
