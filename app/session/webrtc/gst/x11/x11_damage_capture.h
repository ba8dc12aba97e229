#pragma once
// Change-driven capture of an X screen into an appsrc: the X server reports what changed (DAMAGE),
// a thread of its own reads only those rectangles (MIT-SHM), converts them to 4:2:0 straight into
// the picture it keeps (the pointer drawn over them) and pushes the picture on, at most at the frame-rate cap and only
// when the encoder has finished the previous one (one frame in flight, so nothing queues up in front of it). A still
// screen sends nothing new: the picture is repeated once a second, which encodes to almost nothing and keeps the far
// side hearing from us. The pointer is drawn into the picture where the X server's own pointer is (its position is
// looked at every few milliseconds; XFixes says when its shape changes).
//
// Threads: open() and the destructor on the caller's thread; setArea() and encoderDone() from any
// thread; everything else on the capture thread.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "app/session/webrtc/gst/x11/x11_screen.h"

namespace quelma::gst {

class X11DamageCapture {
public:
  struct Options {
    std::string display;
    ScreenArea area;  // the part of the screen shared
    int maxFramerate = 60;
    bool showPointer = true;
    std::chrono::milliseconds refresh{1000};  // a still picture is repeated this often
  };

  // Nothing, with the reason, when the display cannot be opened or lacks DAMAGE, XFIXES or
  // MIT-SHM, or its pixels are not 32-bit.
  static std::unique_ptr<X11DamageCapture> open(const Options& options, std::string& error);
  ~X11DamageCapture();
  X11DamageCapture(const X11DamageCapture&) = delete;
  X11DamageCapture& operator=(const X11DamageCapture&) = delete;

  // The caps of the pictures for an area.
  static std::string caps(const ScreenArea& area, int framerate);

  // Starts feeding `appsrc` (which must outlive the capture).
  void start(GstElement* appsrc);
  // Shares another part of the screen; the pictures take its size from the next one on.
  void setArea(const ScreenArea& area);
  // At most this many pictures a second from now on (the link is short of room), up to the
  // frame rate it was opened with.
  void setMaxFramerate(int framerate);
  // The encoder has turned a picture into a frame (called from its streaming thread).
  void encoderDone();

  struct Impl;

private:
  explicit X11DamageCapture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> _impl;
};

}  // namespace quelma::gst
