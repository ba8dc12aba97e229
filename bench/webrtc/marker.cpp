// Draws on an X display for the WebRTC and screen benchmarks, at a fixed rate:
//   counter    a 16-block code (12-bit frame counter and a 4-bit check) at the left edge, `y` pixels
//              down, once per period at a random moment within it; after each code has reached the
//              server it prints "<counter> <CLOCK_MONOTONIC ns>"
//   motion     the same code, with the rest of the screen changing at the start of every period
//              (moving stripes and a walking block)
//   photo      the code, with the rest of the screen a grainy photo-like texture scrolling every
//              period (hard to compress for anything but a video codec)
//   busy       the moving screen alone, no code
//   calibrate  all 16 blocks white on a black screen, once (a reader finds the code's place by it)
// Counters start at 1; all blocks white reads as 4095 and is never drawn as a counter.
// Usage: webrtc_marker <display> counter|motion|photo|busy|calibrate <fps> <seconds> [y]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int blockSize = 48;
constexpr int blocks = 16;

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

unsigned checkBits(unsigned counter) { return (counter ^ (counter >> 4) ^ (counter >> 8)) & 0xF; }

// The moving picture: stripes that shift every frame and a block walking across the screen,
// leaving the code's band alone when there is one.
void drawMotion(Display* display, Window root, GC gc, int width, int height, int frame, int codeTop, int codeBottom) {
  const unsigned long white = WhitePixel(display, DefaultScreen(display));
  const unsigned long black = BlackPixel(display, DefaultScreen(display));
  std::vector<XRectangle> light;
  std::vector<XRectangle> dark;
  for (int y = 0; y < height; y += 16) {
    auto& into = ((y / 16 + frame) % 2) != 0 ? light : dark;
    if (y + 16 <= codeTop || y >= codeBottom) {
      into.push_back(XRectangle{0, static_cast<short>(y), static_cast<unsigned short>(width), 16});
    } else if (width > blocks * blockSize) {
      // Beside the code only.
      into.push_back(XRectangle{static_cast<short>(blocks * blockSize), static_cast<short>(y),
                                static_cast<unsigned short>(width - blocks * blockSize), 16});
    }
  }
  XSetForeground(display, gc, white);
  XFillRectangles(display, root, gc, light.data(), static_cast<int>(light.size()));
  XSetForeground(display, gc, black);
  XFillRectangles(display, root, gc, dark.data(), static_cast<int>(dark.size()));
  const int side = 200;
  const int x = (frame * 37) % std::max(1, width - side);
  int y = (frame * 23) % std::max(1, height - side);
  if (y < codeBottom && y + side > codeTop) y = codeBottom;
  XSetForeground(display, gc, (static_cast<unsigned>(frame) * 2654435761u) & 0xFFFFFF);
  XFillRectangle(display, root, gc, x, y, side, side);
}

// One code in two requests (its white blocks, then its black ones).
void drawCode(Display* display, Window root, GC gc, unsigned code, int top) {
  std::vector<XRectangle> light;
  std::vector<XRectangle> dark;
  for (int bit = 0; bit < blocks; ++bit) {
    ((code >> bit) & 1U ? light : dark)
        .push_back(XRectangle{static_cast<short>(bit * blockSize), static_cast<short>(top), blockSize, blockSize});
  }
  XSetForeground(display, gc, WhitePixel(display, DefaultScreen(display)));
  if (!light.empty()) XFillRectangles(display, root, gc, light.data(), static_cast<int>(light.size()));
  XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
  if (!dark.empty()) XFillRectangles(display, root, gc, dark.data(), static_cast<int>(dark.size()));
}

// A texture twice the screen's height, scrolled through by `offset` rows each period: grain on
// soft gradients, like a photograph.
class Photo {
public:
  Photo(Display* display, int width, int height) : _display(display), _width(width), _height(height) {
    const int screen = DefaultScreen(display);
    _image =
        XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                        ZPixmap, nullptr, &_shm, static_cast<unsigned>(width), static_cast<unsigned>(2 * height));
    _shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(_image->bytes_per_line) * 2 * height, IPC_CREAT | 0600);
    _shm.shmaddr = _image->data = static_cast<char*>(shmat(_shm.shmid, nullptr, 0));
    _shm.readOnly = False;
    XShmAttach(display, &_shm);
    XSync(display, False);
    shmctl(_shm.shmid, IPC_RMID, nullptr);
    std::mt19937 random(7);
    for (int y = 0; y < 2 * height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(_image->data + static_cast<size_t>(y) * _image->bytes_per_line);
      const int ty = y % height;
      for (int x = 0; x < width; ++x) {
        const unsigned grain = random() & 63;
        const unsigned r = ((x * 255 / width) + grain) & 255;
        const unsigned g = ((ty * 255 / height) + grain) & 255;
        const unsigned b = (((x + ty) * 128 / (width + height)) + 64 + grain) & 255;
        row[x] = (r << 16) | (g << 8) | b;
      }
    }
  }
  ~Photo() {
    XShmDetach(_display, &_shm);
    XDestroyImage(_image);
    shmdt(_shm.shmaddr);
  }
  // The texture scrolled by `frame`, around the code's band (top..bottom, the code's width).
  void draw(Window root, GC gc, int frame, int top, int bottom, int codeWidth) {
    const int offset = (frame * 6) % _height;
    if (top > 0) XShmPutImage(_display, root, gc, _image, 0, offset, 0, 0, _width, top, False);
    if (bottom < _height)
      XShmPutImage(_display, root, gc, _image, 0, offset + bottom, 0, bottom, _width, _height - bottom, False);
    if (codeWidth < _width)
      XShmPutImage(_display, root, gc, _image, codeWidth, offset + top, codeWidth, top, _width - codeWidth,
                   bottom - top, False);
  }

private:
  Display* _display;
  int _width;
  int _height;
  XShmSegmentInfo _shm{};
  XImage* _image = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <display> counter|motion|busy|calibrate <fps> <seconds> [y]\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(argv[1]);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open display %s\n", argv[1]);
    return 1;
  }
  const std::string mode = argv[2];
  const bool busy = mode == "busy";
  const bool motion = mode == "motion";
  const bool photo = mode == "photo";
  const int fps = std::max(1, std::atoi(argv[3]));
  const int seconds = std::atoi(argv[4]);
  const int top = argc > 5 ? std::atoi(argv[5]) : 0;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  GC gc = XCreateGC(display, root, 0, nullptr);

  XSetForeground(display, gc, BlackPixel(display, screen));
  XFillRectangle(display, root, gc, 0, 0, width, height);
  if (mode == "calibrate") {
    drawCode(display, root, gc, 0xFFFF, top);
    XSync(display, False);
    XFreeGC(display, gc);
    XCloseDisplay(display);
    return 0;
  }
  XSync(display, False);
  std::optional<Photo> texture;
  if (photo) texture.emplace(display, width, height);

  const auto period = std::chrono::nanoseconds(1000000000LL / fps);
  auto next = std::chrono::steady_clock::now();
  // Codes are drawn at a random moment within each period, so they fall anywhere between two
  // captures instead of keeping one fixed phase against a capture clock.
  std::mt19937 random(12345);
  std::uniform_int_distribution<long long> jitter(0, period.count() - 1);
  const int frames = fps * seconds;
  for (int frame = 0; frame < frames; ++frame) {
    const auto start = next;
    next += period;
    if (busy || motion) {
      drawMotion(display, root, gc, width, height, frame, motion ? top : -1, motion ? top + blockSize : -1);
      XSync(display, False);
    } else if (texture) {
      texture->draw(root, gc, frame, top, top + blockSize, blocks * blockSize);
      XSync(display, False);
    }
    if (!busy) {
      std::this_thread::sleep_until(start + std::chrono::nanoseconds(jitter(random)));
      const unsigned counter = static_cast<unsigned>(frame % 4094 + 1);
      drawCode(display, root, gc, counter | (checkBits(counter) << 12), top);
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
