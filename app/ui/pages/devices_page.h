#pragma once
// The devices page (this computer's registration and the current session) and the security page
// (what a session may do and how one starts).

#include <QWidget>

#include "app/base/subscription.h"
#include "app/common/platform.h"
#include "app/ui/pages/settings_cards.h"
#include "app/ui/session/session_models.h"
#include "app/ui/shell/presence_view.h"
#include "app/ui/theme/components.h"

namespace quelma {

// What the session card says: the host model's state first, then the controller model's.
struct SessionSummary {
  QString label;
  QString description;
  bool active = false;
  bool operator==(const SessionSummary&) const = default;
};
SessionSummary summariseSession(const HostState& host, const ControllerState& controller, bool viewOnly,
                                QuelmaPlatform platform);

// The last heartbeat as local hours, minutes and seconds ("09:05:03").
QString heartbeatText(WallTime at);

class RegistrationCard : public QuelmaCard {
public:
  RegistrationCard(PresenceView& presence, QuelmaPlatform platform, QWidget* parent = nullptr);
  QStringList texts() const { return shownTexts(this); }

private:
  void refresh();
  PresenceView& _presence;
  QuelmaPlatform _platform;
  QWidget* _rows = nullptr;
  Subscription _changes;
};

class SessionCard : public QuelmaCard {
public:
  SessionCard(HostScreenModel& host, ControllerScreenModel& controller, QuelmaPlatform platform,
              QWidget* parent = nullptr);
  const SessionSummary& summary() const { return _summary; }
  QStringList texts() const { return shownTexts(this); }

private:
  void refresh();
  HostScreenModel& _host;
  ControllerScreenModel& _controller;
  QuelmaPlatform _platform;
  SessionSummary _summary;
  QWidget* _row = nullptr;
  Subscription _hostChanges;
  Subscription _controllerChanges;
};

struct DevicesPageInputs {
  PresenceView* presence = nullptr;
  HostScreenModel* host = nullptr;
  ControllerScreenModel* controller = nullptr;
  QuelmaPlatform platform = currentPlatform();
};

class DevicesPage : public QWidget {
public:
  explicit DevicesPage(DevicesPageInputs inputs, QWidget* parent = nullptr);
  RegistrationCard* registrationCard() const { return _registration; }
  SessionCard* sessionCard() const { return _session; }

private:
  RegistrationCard* _registration;
  SessionCard* _session;
};

class SecurityPage : public QWidget {
public:
  SecurityPage(QuelmaPlatform platform, LinuxSharing sharing, QWidget* parent = nullptr);
  QStringList texts() const { return shownTexts(this); }
};

}  // namespace quelma
