// Reads the marker's code off an X display, wherever a viewer shows it and at whatever scale:
// first it finds the calibration strip (16 white blocks in a row on black) and prints
// "calibrated <x> <y> <width> <height>", then it reads one row through the block centres every
// millisecond (XShm) and prints "<counter> <CLOCK_MONOTONIC ns>" when a counter first shows. A
// counter counts only when its check bits hold and two reads in a row agree; the time is that of
// the first of the two.
// Usage: screen_probe <display> <seconds>   (stops early when its standard input closes)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

namespace {

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

unsigned checkBits(unsigned counter) { return (counter ^ (counter >> 4) ^ (counter >> 8)) & 0xF; }

bool bright(XImage* image, int x, int y) {
  const unsigned long pixel = XGetPixel(image, x, y);
  const unsigned red = (pixel >> 16) & 0xFF;
  const unsigned green = (pixel >> 8) & 0xFF;
  const unsigned blue = pixel & 0xFF;
  return red > 160 && green > 160 && blue > 160;
}

struct Strip {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The calibration strip: a band of rows whose longest bright runs start and end at the same place
// and that is about 16 times as wide as it is high (16 square blocks); the first such band.
std::optional<Strip> findStrip(XImage* image, int minimum) {
  std::optional<Strip> band;
  const auto fits = [](const Strip& strip) {
    return strip.height >= 8 && strip.width >= 12 * strip.height && strip.width <= 20 * strip.height;
  };
  for (int y = 0; y < image->height; ++y) {
    int bestStart = 0;
    int bestLength = 0;
    for (int x = 0; x < image->width;) {
      if (!bright(image, x, y)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < image->width && bright(image, x, y)) ++x;
      if (x - start > bestLength) {
        bestLength = x - start;
        bestStart = start;
      }
    }
    const bool continues =
        band && bestLength >= minimum && std::abs(bestStart - band->x) <= 3 && std::abs(bestLength - band->width) <= 6;
    if (continues) {
      ++band->height;
      continue;
    }
    if (band && fits(*band)) return band;
    band.reset();
    if (bestLength >= minimum) band = Strip{bestStart, y, bestLength, 1};
  }
  if (band && fits(*band)) return band;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <display> <seconds>\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(argv[1]);
  if (display == nullptr || !XShmQueryExtension(display)) {
    std::fprintf(stderr, "cannot open display %s with XShm\n", argv[1]);
    return 1;
  }
  const int seconds = std::atoi(argv[2]);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  const unsigned depth = static_cast<unsigned>(DefaultDepth(display, screen));

  // The calibration look: the whole screen, until the strip shows (a viewer may need a while).
  XShmSegmentInfo whole{};
  XImage* full = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &whole, width, height);
  whole.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(full->bytes_per_line) * height, IPC_CREAT | 0600);
  whole.shmaddr = full->data = static_cast<char*>(shmat(whole.shmid, nullptr, 0));
  whole.readOnly = False;
  XShmAttach(display, &whole);
  XSync(display, False);
  shmctl(whole.shmid, IPC_RMID, nullptr);
  std::optional<Strip> strip;
  const auto calibrationEnd = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // The strip counts once three looks 200 ms apart agree (a viewer settling shows passing sizes).
  int agreeing = 0;
  while (agreeing < 3 && std::chrono::steady_clock::now() < calibrationEnd) {
    XShmGetImage(display, root, full, 0, 0, AllPlanes);
    const auto found = findStrip(full, 16 * 12);
    const bool same = found && strip && found->x == strip->x && found->y == strip->y && found->width == strip->width &&
                      found->height == strip->height;
    agreeing = found ? (same ? agreeing + 1 : 1) : 0;
    strip = found;
    if (agreeing < 3) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (agreeing < 3) strip.reset();
  XShmDetach(display, &whole);
  XDestroyImage(full);
  shmdt(whole.shmaddr);
  if (!strip) {
    std::printf("no strip\n");
    return 1;
  }
  std::printf("calibrated %d %d %d %d\n", strip->x, strip->y, strip->width, strip->height);
  std::fflush(stdout);

  // The row through the block centres.
  const int row = strip->y + strip->height / 2;
  XShmSegmentInfo band{};
  XImage* line = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &band, strip->width, 1);
  band.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(line->bytes_per_line), IPC_CREAT | 0600);
  band.shmaddr = line->data = static_cast<char*>(shmat(band.shmid, nullptr, 0));
  band.readOnly = False;
  XShmAttach(display, &band);
  XSync(display, False);
  shmctl(band.shmid, IPC_RMID, nullptr);

  std::set<unsigned> seen;
  std::optional<unsigned> previous;
  long long previousAt = 0;
  const long long end = monotonicNs() + static_cast<long long>(seconds) * 1000000000LL;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  while (monotonicNs() < end) {
    const long long at = monotonicNs();
    XShmGetImage(display, root, line, strip->x, row, AllPlanes);
    unsigned code = 0;
    for (int bit = 0; bit < 16; ++bit) {
      const int x = static_cast<int>((bit + 0.5) * strip->width / 16.0);
      if (bright(line, x, 0)) code |= 1U << bit;
    }
    const unsigned counter = code & 0xFFF;
    std::optional<unsigned> reading;
    if ((code >> 12) == checkBits(counter) && counter != 0xFFF && counter != 0) reading = counter;
    if (reading && previous == reading && seen.insert(*reading).second) {
      std::printf("%u %lld\n", *reading, previousAt);
      std::fflush(stdout);
    }
    if (reading != previous) {
      previous = reading;
      previousAt = at;
    }
    // The standard input closing ends the run; otherwise wait out the millisecond.
    if (poll(&input, 1, 0) > 0 && (input.revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at)) +
                                  std::chrono::milliseconds(1));
  }
  XShmDetach(display, &band);
  XDestroyImage(line);
  shmdt(band.shmaddr);
  XCloseDisplay(display);
  return 0;
}
