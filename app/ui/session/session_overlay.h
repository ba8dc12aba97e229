#pragma once
// What a starting or running session puts over the window. The first matching situation wins:
// host request, host invite, host connecting, host sharing, then the controller's states. Modal
// cards sit centred on a dimmed backdrop; the remote view fills the window by itself.

#include <QWidget>
#include <functional>
#include <string>

#include "app/base/clock.h"
#include "app/base/subscription.h"
#include "app/common/platform.h"
#include "app/session/webrtc/sound_settings.h"
#include "app/ui/session/session_models.h"
#include "app/ui/shell/presence_view.h"

namespace quelma {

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
};

struct OverlayChoice {
  OverlayKind kind = OverlayKind::none;
  // What makes a shown card the same card: a different key makes a fresh one.
  std::string key;
  bool modal() const { return kind != OverlayKind::none && kind != OverlayKind::remoteView; }
  bool operator==(const OverlayChoice&) const = default;
};

// `deadLink`: the launch link can no longer be used (shown only when nothing else is).
OverlayChoice chooseOverlay(const HostState& host, const ControllerState& controller, bool hasRemoteVideo,
                            bool showHostStates, bool deadLink = false);

struct SessionOverlayInputs {
  HostScreenModel* host = nullptr;
  ControllerScreenModel* controller = nullptr;
  // This computer's Computer ID for the dead-link card; the launch link, none without one.
  PresenceView* presence = nullptr;
  LaunchLinkScreenModel* launchLink = nullptr;
  Clock* clock = nullptr;
  QuelmaPlatform platform = currentPlatform();
  bool showHostStates = true;
  // Cancel the waiting request and dial again with a password; none without unattended access.
  std::function<void(const std::string& computerId)> usePasswordFor;
  // The remote view's sound button remembers its choice per computer here; none: no button.
  SoundSettings* sound = nullptr;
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
  void update(QWidget* widget);
  void place();

  SessionOverlayInputs _in;
  OverlayChoice _choice;
  QWidget* _shown = nullptr;
  Subscription _hostChanges;
  Subscription _controllerChanges;
  Subscription _presenceChanges;
  Subscription _launchLinkChanges;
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
  Subscription _hostChanges;
  Subscription _controllerChanges;
};

}  // namespace quelma
