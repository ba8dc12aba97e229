// Draws on an X display for the WebRTC benchmarks, at a fixed rate:
//   counter  a 16-block code at the top-left (12-bit frame counter and a 4-bit check), once per
//            period at a random moment within it; after each
//            frame has reached the server it prints "<counter> <CLOCK_MONOTONIC ns>"
//   busy     changes the whole screen every frame (a moving pattern of stripes and blocks)
// Usage: webrtc_marker <display> counter|busy <fps> <seconds>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace {

constexpr int blockSize = 48;

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

unsigned checkBits(unsigned counter) { return (counter ^ (counter >> 4) ^ (counter >> 8)) & 0xF; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <display> counter|busy <fps> <seconds>\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(argv[1]);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open display %s\n", argv[1]);
    return 1;
  }
  const bool busy = std::strcmp(argv[2], "busy") == 0;
  const int fps = std::atoi(argv[3]);
  const int seconds = std::atoi(argv[4]);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  GC gc = XCreateGC(display, root, 0, nullptr);
  const unsigned long white = WhitePixel(display, screen);
  const unsigned long black = BlackPixel(display, screen);

  XSetForeground(display, gc, black);
  XFillRectangle(display, root, gc, 0, 0, width, height);
  XSync(display, False);

  const auto period = std::chrono::nanoseconds(1000000000LL / fps);
  auto next = std::chrono::steady_clock::now();
  // Counter frames are drawn at a random moment within each period, so they fall anywhere between
  // two captures instead of keeping one fixed phase against the capture clock.
  std::mt19937 random(12345);
  std::uniform_int_distribution<long long> jitter(0, period.count() - 1);
  const int frames = fps * seconds;
  for (int frame = 0; frame < frames; ++frame) {
    next += period;
    if (busy) {
      // Stripes that move every frame, plus a block walking across the screen.
      for (int y = 0; y < height; y += 16) {
        XSetForeground(display, gc, ((y / 16 + frame) % 2) != 0 ? white : black);
        XFillRectangle(display, root, gc, 0, y, width, 16);
      }
      XSetForeground(display, gc, (frame * 2654435761u) & 0xFFFFFF);
      XFillRectangle(display, root, gc, (frame * 37) % width, (frame * 23) % height, 200, 200);
      XSync(display, False);
    } else {
      std::this_thread::sleep_until(next - period + std::chrono::nanoseconds(jitter(random)));
      const unsigned counter = static_cast<unsigned>(frame) & 0xFFF;
      const unsigned code = counter | (checkBits(counter) << 12);
      for (int bit = 0; bit < 16; ++bit) {
        XSetForeground(display, gc, (code >> bit) & 1U ? white : black);
        XFillRectangle(display, root, gc, bit * blockSize, 0, blockSize, blockSize);
      }
      XSync(display, False);
      std::printf("%u %lld\n", counter, monotonicNs());
      std::fflush(stdout);
    }
    std::this_thread::sleep_until(next);
  }
  XFreeGC(display, gc);
  XCloseDisplay(display);
  return 0;
}
