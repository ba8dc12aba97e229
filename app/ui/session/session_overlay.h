#pragma once
// What a starting or running session puts over the window. The first matching situation wins:
// host request, host invite, host connecting, host sharing, then the controller's states. Modal
// cards sit centred on a dimmed backdrop; the remote view fills the window by itself.

#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "app/base/clock.h"
#include "app/base/subscription.h"
#include "app/common/platform.h"
#include "app/session/invites/share_link_consent.h"
#include "app/session/monitors/monitor_menu_model.h"
#include "app/session/safety/safety_code_model.h"
#include "app/session/webrtc/sound_settings.h"
#include "app/ui/session/session_models.h"
#include "app/ui/shell/presence_view.h"

namespace quelma {

class QuelmaCard;

enum class OverlayKind {
  none,
  incomingRequest,
  inviteConsent,
  hostConnecting,
  hostActive,
  outgoingRequesting,
  connected,
  remoteView,
  controllerConnecting,
  outgoingWaiting,
  deadLink,
  shareLinkConsent,
};

struct OverlayChoice {
  OverlayKind kind = OverlayKind::none;
  // What makes a shown card the same card: a different key makes a fresh one.
  std::string key;
  bool modal() const { return kind != OverlayKind::none && kind != OverlayKind::remoteView; }
  bool operator==(const OverlayChoice&) const = default;
};

// `deadLink`: the launch link can no longer be used (shown only when nothing else is).
// `shareLinkCard`: an opened share link asks first (shown while the controller is idle).
OverlayChoice chooseOverlay(const HostState& host, const ControllerState& controller, bool hasRemoteVideo,
                            bool showHostStates, bool deadLink = false, bool shareLinkCard = false);

struct SessionOverlayInputs {
  HostScreenModel* host = nullptr;
  ControllerScreenModel* controller = nullptr;
  // This computer's Computer ID for the dead-link card; the launch link, none without one.
  PresenceView* presence = nullptr;
  LaunchLinkScreenModel* launchLink = nullptr;
  // The card of an opened share link; none where links are not taken.
  ShareLinkConsentModel* shareLink = nullptr;
  Clock* clock = nullptr;
  QuelmaPlatform platform = currentPlatform();
  bool showHostStates = true;
  // Cancel the waiting request and connect again with a password; none without unattended access.
  std::function<void(const std::string& computerId)> usePasswordFor;
  // The running session's safety code (shown on the host's card and in the viewer's screens);
  // none: not shown.
  SafetyCodeSource* safetyCode = nullptr;
  // The remote view's sound button remembers its choice per computer here; none: no button.
  SoundSettings* sound = nullptr;
  // The host's monitors for the remote view's monitor menu; none: no menu.
  MonitorMenuSource* monitors = nullptr;
};

class SessionOverlay : public QWidget {
public:
  explicit SessionOverlay(SessionOverlayInputs inputs, QWidget* parent = nullptr);

  const OverlayChoice& choice() const { return _choice; }
  // The card or screen shown, or none.
  QWidget* shown() const { return _shown; }
  void rebuild();

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  // A card that grew (the transfer tray appeared in it) is placed again.
  bool event(QEvent* event) override;

private:
  void replace(QWidget* widget);
  // The safety code item at the foot of a card, once.
  void addSafetyCode(QuelmaCard* card);
  void update(QWidget* widget);
  void place();

  SessionOverlayInputs _in;
  OverlayChoice _choice;
  QWidget* _shown = nullptr;
  Subscription _hostChanges;
  Subscription _controllerChanges;
  Subscription _presenceChanges;
  Subscription _launchLinkChanges;
  Subscription _shareLinkChanges;
};

// Shows the controller's notice, else the host's; closing clears both. Hidden when there is none.
class SessionNoticeBanner : public QWidget {
public:
  SessionNoticeBanner(HostScreenModel& host, ControllerScreenModel& controller, QWidget* parent = nullptr);
  std::optional<QString> text() const;

private:
  void rebuild();

  HostScreenModel& _host;
  ControllerScreenModel& _controller;
  QWidget* _banner = nullptr;
  std::optional<std::string> _shownText;
  QTimer _fade;
  Subscription _hostChanges;
  Subscription _controllerChanges;
};

}  // namespace quelma
