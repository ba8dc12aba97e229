// A window over the whole X screen in four known colours (red, green, blue and yellow quarters,
// left to right, top to bottom) that prints every button and key press it receives, one line each:
// "press <button> <x> <y>" in screen pixels and "key <text>". The web viewer's end-to-end test
// shares this screen and reads what reached it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "pattern window: no X display\n");
    return 2;
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask;
  const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(display, window);
  GC gc = XCreateGC(display, window, 0, nullptr);
  const unsigned long colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};
  bool announced = false;
  while (true) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == Expose || event.type == MapNotify) {
      for (int quarter = 0; quarter < 4; ++quarter) {
        XSetForeground(display, gc, colours[quarter]);
        XFillRectangle(display, window, gc, (quarter % 2) * width / 2, (quarter / 2) * height / 2,
                       static_cast<unsigned>(width / 2 + 1), static_cast<unsigned>(height / 2 + 1));
      }
      XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
      XFlush(display);
      if (!announced) {
        announced = true;
        std::printf("ready %dx%d\n", width, height);
      }
    } else if (event.type == ButtonPress) {
      std::printf("press %u %d %d\n", event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root);
    } else if (event.type == KeyPress) {
      char text[16] = {};
      KeySym symbol = 0;
      const int length = XLookupString(&event.xkey, text, sizeof text - 1, &symbol, nullptr);
      std::printf("key %s\n", length > 0 ? text : XKeysymToString(symbol) ? XKeysymToString(symbol) : "?");
    }
    std::fflush(stdout);
  }
}
