#pragma once
// The screen of a Wayland desktop, shared through the desktop's own services: a screen-cast session
// gives a PipeWire stream of the primary monitor (pictures only when something changed, the pointer
// drawn in), and the remote-desktop session it belongs to takes the controller's input for that
// stream. Two ways in: the GNOME compositor's own D-Bus interfaces, which ask nobody (a headless or
// kiosk session), and the XDG desktop portal, which asks the person once and then remembers the
// grant through a restore token.
//
// D-Bus goes through the process's session-bus connection: a remote-desktop session takes input
// only from the connection that created it, and the plug-in injects over that same connection.

#include <gst/gst.h>

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/session/webrtc/input_target.h"

namespace quelma::gst {

// Whether this desktop session is a Wayland one: the login says so (XDG_SESSION_TYPE), or a
// Wayland display is named and the login does not say X11.
bool waylandSession();

// Which way this Wayland desktop offers its screen, asked of the session bus, in the order the
// capture tries them: the desktop portal ("portal"), the compositor's own interfaces ("mutter"),
// else nothing (""). For the security page.
std::string waylandScreenCastService();

class WaylandScreenCast {
public:
  virtual ~WaylandScreenCast() = default;

  // While the pictures flow through `capture` (the pipeline's pipewiresrc; a reference is taken):
  // when the desktop's primary monitor changes, the cast shares the new one through the same
  // element and tells `targetChanged` where input goes now. Only the compositor's own cast
  // follows (the portal shares the monitor the person chose).
  virtual void follow(GstElement* capture, std::function<void(const InputTarget&)> targetChanged) {
    (void)capture;
    (void)targetChanged;
  }

  // The PipeWire node of the picture stream.
  std::uint32_t node = 0;
  // The PipeWire connection to read it through (the portal's; -1: the user's PipeWire server).
  int pipeWireFd = -1;
  int width = 0;
  int height = 0;
  InputTarget target;
};

// Where the portal's restore token is kept (the preference store), so the person's grant outlives
// a restart; either may be empty.
struct PortalTokenStore {
  std::function<std::string()> load;
  std::function<void(const std::string&)> save;
};

// Whether the XDG desktop portal runs (or starts on demand) with a remote-desktop interface and
// monitor screen casts. A few short round trips.
bool portalOffersRemoteDesktop();

// The portal: the desktop asks the person (once, where its remote-desktop interface keeps grants:
// from its second version on, with the restore token). Throws WebrtcError when refused or failed.
QCoro::Task<std::shared_ptr<WaylandScreenCast>> startPortalScreenCast(PortalTokenStore tokens);

// GNOME's own remote-desktop and screen-cast interfaces (org.gnome.Mutter.*): no dialog; the
// primary monitor. Throws WebrtcError with the reason when the compositor does not offer them or
// the stream does not come.
QCoro::Task<std::shared_ptr<WaylandScreenCast>> startMutterScreenCast();

// The connector of the desktop's primary monitor ("Meta-0"), from the compositor's display
// configuration; empty when it does not say.
QCoro::Task<std::string> primaryMonitorConnector();

}  // namespace quelma::gst
