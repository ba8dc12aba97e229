#pragma once
// Where the host's injected input goes when the desktop takes remote input only through the
// session that shares its screen (Wayland's remote-desktop services): the plug-in posts pointer and
// key events on that session, onto that stream. Elsewhere (X11, Windows) there is none.

#include <string>

namespace quelma {

struct InputTarget {
  std::string service;  // "mutter" (the compositor's own interfaces) or "portal"
  std::string session;  // the remote-desktop session's D-Bus object path
  std::string stream;   // mutter: the stream's object path; portal: the PipeWire node id
  int width = 0;        // the stream's size in the desktop's coordinates
  int height = 0;
  bool operator==(const InputTarget&) const = default;
};

}  // namespace quelma
