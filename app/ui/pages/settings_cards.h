#pragma once
// The settings page's own cards (appearance, network, about) and the permissions card of the
// security page. Each is a plain view over its model and rebuilds when the model notifies.

#include <QPointer>
#include <functional>
#include <optional>

#include "app/base/subscription.h"
#include "app/common/platform.h"
#include "app/session/ice/network_settings.h"
#include "app/ui/shell/presence_view.h"
#include "app/ui/theme/components.h"
#include "app/ui/theme/theme_controller.h"

class QCheckBox;
class QPushButton;

namespace quelma {

// "macOS", "iOS", "Windows", "Android", "Linux".
QString systemName(QuelmaPlatform platform);

// A one-pixel line in the line colour between a card's rows.
class CardDivider : public QWidget {
public:
  explicit CardDivider(QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent*) override;
};

// The light/dark choice over the theme controller.
class AppearanceCard : public QuelmaCard {
public:
  AppearanceCard(ThemeController& theme, QuelmaPlatform platform, QWidget* parent = nullptr);
  QPushButton* segment(ThemeMode mode) const;

private:
  void refresh();
  ThemeController& _theme;
  QPushButton* _segments[3] = {};
  Subscription _changes;
};

// Force relay, and a warning while the relay service is known not to answer. A change applies
// from the next peer connection: the ICE servers read the flag when a session starts.
class NetworkCard : public QuelmaCard {
public:
  explicit NetworkCard(NetworkSettings& settings, QWidget* parent = nullptr);
  QCheckBox* relaySwitch() const { return _switch; }
  bool warningShown() const { return _warning->isVisibleTo(this); }
  QStringList texts() const { return shownTexts(this); }

private:
  void refresh();
  NetworkSettings& _settings;
  QCheckBox* _switch = nullptr;
  QWidget* _warning = nullptr;
  Subscription _changes;
};

// How this Linux desktop is shared: through X11, through the Wayland desktop's portal (which asks
// the person), through the compositor's own screen-cast and remote-desktop services, or not at all
// (a Wayland desktop that offers neither).
enum class LinuxSharing { x11, waylandPortal, waylandCompositor, unavailable };

// What a remote user can and cannot do on this computer. On Linux it says how the screen is shared
// and, only where no way works, that sharing needs an X11 session.
class PermissionsCard : public QuelmaCard {
public:
  PermissionsCard(QuelmaPlatform platform, LinuxSharing sharing, QWidget* parent = nullptr);
  QStringList texts() const { return shownTexts(this); }
};

// This session's way, decided at run time: X11 unless the session is a Wayland one.
LinuxSharing linuxSharing();

struct AboutCardInputs {
  PresenceView* presence = nullptr;
  QuelmaPlatform platform = currentPlatform();
  // The version text; none when the platform cannot tell.
  std::optional<QString> version;
  // The product's web host: the legal pages live on it.
  QString webHost;
  QString legalNotice;
  // Opens an address in the system's browser; false when it could not.
  std::function<bool(const QString&)> open;
  // Shows the licence page, with the version text when known.
  std::function<void(const std::optional<QString>&)> openLicences;
  // Ends the program: a "Quit Quelma" row when given (the window may live on in the tray, or on a
  // desktop without one, where closing it does not end it).
  std::function<void()> quit;
};

class AboutCard : public QuelmaCard {
public:
  explicit AboutCard(AboutCardInputs inputs, QWidget* parent = nullptr);
  QStringList texts() const { return shownTexts(this); }
  QString privacyAddress() const;
  QString termsAddress() const;
  // Opens the address; when that fails, says so in the card for a few seconds.
  void openLegalPage(const QString& address);
  void openLicences();
  // The notice shown after a failed open, if any.
  std::optional<QString> notice() const { return _notice; }

private:
  void refreshIdentity();
  void showNotice(std::optional<QString> text);

  AboutCardInputs _in;
  QWidget* _identity = nullptr;
  QWidget* _noticeSlot = nullptr;
  std::optional<QString> _notice;
  int _noticeGeneration = 0;
  Subscription _changes;
};

// The toolkit's licence page: every licence registered at start-up.
void showLicencePage(QWidget* parent, const std::optional<QString>& version);

}  // namespace quelma
