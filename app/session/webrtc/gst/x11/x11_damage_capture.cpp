#include "app/session/webrtc/gst/x11/x11_damage_capture.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/session/webrtc/damage_tracker.h"
#include "app/session/webrtc/frame_times.h"
#include "app/session/webrtc/i420_frame.h"

namespace quelma::gst {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto pointerLook = std::chrono::milliseconds(8);
// A picture the encoder has not finished after this long is taken as lost, not as still in flight.
constexpr auto inFlightLimit = std::chrono::milliseconds(250);

std::chrono::nanoseconds now() { return Clock::now().time_since_epoch(); }

// Xlib's default error handler ends the process. A capture's request can fail for reasons outside
// it (the screen shrinks between the monitor change and the capture following it): on a capture's
// own connection the failure only fails that request; other connections keep the handler they had.
std::mutex captureDisplaysLock;
std::vector<Display*> captureDisplays;
XErrorHandler previousHandler = nullptr;
std::atomic<unsigned> captureErrors{0};  // failed requests on capture connections, for checks

int onXError(Display* display, XErrorEvent* error) {
  {
    std::lock_guard guard(captureDisplaysLock);
    if (std::find(captureDisplays.begin(), captureDisplays.end(), display) != captureDisplays.end()) {
      captureErrors.fetch_add(1);
      return 0;
    }
  }
  return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

void watchErrors(Display* display) {
  static std::once_flag installed;
  std::call_once(installed, [] { previousHandler = XSetErrorHandler(onXError); });
  std::lock_guard guard(captureDisplaysLock);
  captureDisplays.push_back(display);
}

void forgetErrors(Display* display) {
  std::lock_guard guard(captureDisplaysLock);
  std::erase(captureDisplays, display);
}

DamageRect intersect(const DamageRect& a, const DamageRect& b) {
  const int x = std::max(a.x, b.x);
  const int y = std::max(a.y, b.y);
  const int right = std::min(a.right(), b.right());
  const int bottom = std::min(a.bottom(), b.bottom());
  if (right <= x || bottom <= y) return {};
  return {x, y, right - x, bottom - y};
}

}  // namespace

struct X11DamageCapture::Impl {
  Options options;
  Display* display = nullptr;
  int damageEvent = 0;
  int fixesEvent = 0;
  Damage damage = 0;
  XserverRegion region = 0;
  Visual* visual = nullptr;
  unsigned depth = 0;
  Window root = 0;
  int wake = -1;  // eventfd: stop, a new area, the encoder done

  // The shared segment the X server writes captured rectangles into (as large as the area).
  XShmSegmentInfo shm{};
  bool shmAttached = false;
  ScreenArea area;
  GstVideoInfo info;
  std::vector<std::uint8_t> picture;  // the area as 4:2:0, pointer drawn in
  std::optional<DamageTracker> tracker;

  // Pictures handed to the encoder, reused once it has let go of them: each is brought up to date
  // with the rows changed since it last went out instead of being copied whole (3 MB at 1080p).
  struct Outgoing {
    GstBuffer* buffer = nullptr;
    std::uint64_t generation = 0;  // of `picture` when it last went out (0: never)
  };
  static constexpr std::size_t kOutgoing = 4;
  static constexpr std::size_t kBands = 8;
  std::vector<Outgoing> outgoing;
  std::uint64_t generation = 0;            // of `picture`: one per capture
  std::uint64_t wholeSince = 0;            // the first generation of this area's size
  std::pair<int, int> bands[kBands] = {};  // luma rows [top, bottom) each generation changed

  // The pointer, in screen coordinates; its image premultiplied BGRA.
  int pointerX = -1;
  int pointerY = -1;
  int hotX = 0;
  int hotY = 0;
  int pointerWidth = 0;
  int pointerHeight = 0;
  std::vector<std::uint32_t> pointerImage;
  std::chrono::nanoseconds lastPointerLook{0};

  GstElement* appsrc = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<int> inFlight{0};
  std::chrono::nanoseconds pushedAt{0};
  std::optional<long long> firstDamageAt;  // for the frame times
  std::mutex areaLock;
  std::optional<ScreenArea> newArea;
  std::atomic<int> wantedFramerate{0};  // 0: as opened
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      stop = true;
      poke();
      thread.join();
    }
    releaseSegment();
    dropOutgoing();
    if (display != nullptr) {
      if (region != 0) XFixesDestroyRegion(display, region);
      if (damage != 0) XDamageDestroy(display, damage);
      XCloseDisplay(display);
      forgetErrors(display);
    }
    if (wake >= 0) close(wake);
  }

  void poke() const {
    const std::uint64_t one = 1;
    if (wake >= 0) {
      [[maybe_unused]] const auto written = write(wake, &one, sizeof one);
    }
  }

  void releaseSegment() {
    if (shmAttached) {
      XShmDetach(display, &shm);
      XSync(display, False);
      shmAttached = false;
    }
    if (shm.shmaddr != nullptr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
    shm = {};
  }

  void dropOutgoing() {
    for (auto& slot : outgoing) gst_buffer_unref(slot.buffer);
    outgoing.clear();
  }

  bool useArea(const ScreenArea& wanted) {
    releaseSegment();
    dropOutgoing();
    wholeSince = generation + 1;
    area = wanted;
    const std::size_t bytes = static_cast<std::size_t>(area.width) * area.height * 4;
    shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm.shmid < 0) return false;
    shm.shmaddr = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    // Marked for removal at once: it goes when both sides have detached, however we end.
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (shm.shmaddr == reinterpret_cast<char*>(-1)) return false;
    shm.readOnly = False;
    // A server that cannot reach our memory (another machine's) refuses the attach.
    const unsigned errorsBefore = captureErrors.load();
    if (!XShmAttach(display, &shm)) return false;
    XSync(display, False);
    if (captureErrors.load() != errorsBefore) return false;
    shmAttached = true;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, static_cast<guint>(area.width),
                              static_cast<guint>(area.height));
    picture.assign(GST_VIDEO_INFO_SIZE(&info), 0);
    if (!tracker) {
      const auto interval = std::chrono::nanoseconds(1000000000LL / std::max(1, options.maxFramerate));
      tracker.emplace(area.width, area.height, interval, options.refresh);
    } else {
      tracker->resize(area.width, area.height);
    }
    return true;
  }

  I420Planes planes() {
    return I420Planes{picture.data() + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0),
                      picture.data() + GST_VIDEO_INFO_PLANE_OFFSET(&info, 1),
                      picture.data() + GST_VIDEO_INFO_PLANE_OFFSET(&info, 2),
                      GST_VIDEO_INFO_PLANE_STRIDE(&info, 0),
                      GST_VIDEO_INFO_PLANE_STRIDE(&info, 1),
                      GST_VIDEO_INFO_PLANE_STRIDE(&info, 2)};
  }

  DamageRect pointerRect() const {
    if (!options.showPointer || pointerWidth == 0 || pointerX < 0) return {};
    return {pointerX - hotX - area.x, pointerY - hotY - area.y, pointerWidth, pointerHeight};
  }

  void loadPointerImage() {
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    if (cursor == nullptr) return;
    tracker->add(pointerRect());
    pointerWidth = std::min<int>(cursor->width, 256);
    pointerHeight = std::min<int>(cursor->height, 256);
    hotX = cursor->xhot;
    hotY = cursor->yhot;
    pointerImage.resize(static_cast<std::size_t>(pointerWidth) * pointerHeight);
    for (int row = 0; row < pointerHeight; ++row) {
      for (int column = 0; column < pointerWidth; ++column) {
        // Xlib hands 32-bit ARGB values in longs.
        pointerImage[static_cast<std::size_t>(row) * pointerWidth + column] =
            static_cast<std::uint32_t>(cursor->pixels[row * cursor->width + column]);
      }
    }
    XFree(cursor);
    tracker->add(pointerRect());
  }

  void lookAtPointer() {
    Window rootReturn = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, root, &rootReturn, &child, &x, &y, &windowX, &windowY, &mask)) return;
    if (x == pointerX && y == pointerY) return;
    tracker->add(pointerRect());
    pointerX = x;
    pointerY = y;
    tracker->add(pointerRect());
  }

  void readEvents() {
    bool damaged = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == damageEvent + XDamageNotify) {
        damaged = true;
      } else if (event.type == fixesEvent + XFixesCursorNotify && options.showPointer) {
        loadPointerImage();
      }
    }
    if (!damaged) return;
    if (!firstDamageAt && frameTimesOn()) firstDamageAt = frameTimeNow();
    XDamageSubtract(display, damage, 0, region);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(display, region, &count);
    for (int i = 0; i < count; ++i) {
      tracker->add({rects[i].x - area.x, rects[i].y - area.y, rects[i].width, rects[i].height});
    }
    if (rects != nullptr) XFree(rects);
  }

  // `pixels`: the rectangle just captured (clean: the X server leaves its pointer out), so the
  // pointer is drawn over what is under it now.
  void drawPointer(const DamageRect& rect, const std::uint8_t* pixels, int stride) {
    const DamageRect pointer = pointerRect();
    DamageRect part = intersect(pointer, rect);
    if (part.empty()) return;
    // Widened to even edges (inside `rect`, whose edges are even or the picture's).
    const int right = std::min(rect.right(), (part.right() + 1) & ~1);
    const int bottom = std::min(rect.bottom(), (part.bottom() + 1) & ~1);
    part.x &= ~1;
    part.y &= ~1;
    part.width = right - part.x;
    part.height = bottom - part.y;
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(part.width) * part.height * 4);
    for (int row = 0; row < part.height; ++row) {
      std::memcpy(scratch.data() + static_cast<std::size_t>(row) * part.width * 4,
                  pixels + static_cast<std::size_t>(part.y - rect.y + row) * stride + (part.x - rect.x) * 4,
                  static_cast<std::size_t>(part.width) * 4);
      const int pointerRow = part.y + row - pointer.y;
      if (pointerRow < 0 || pointerRow >= pointerHeight) continue;
      for (int column = 0; column < part.width; ++column) {
        const int pointerColumn = part.x + column - pointer.x;
        if (pointerColumn < 0 || pointerColumn >= pointerWidth) continue;
        const std::uint32_t argb = pointerImage[static_cast<std::size_t>(pointerRow) * pointerWidth + pointerColumn];
        const unsigned alpha = argb >> 24;
        if (alpha == 0) continue;
        std::uint8_t* pixel = scratch.data() + (static_cast<std::size_t>(row) * part.width + column) * 4;
        for (int channel = 0; channel < 3; ++channel) {
          const unsigned source = (argb >> (8 * channel)) & 0xFF;  // premultiplied
          pixel[channel] = static_cast<std::uint8_t>(std::min(255u, source + pixel[channel] * (255 - alpha) / 255));
        }
      }
    }
    convertBgrxToI420(scratch.data(), part.width * 4, part.width, part.height, planes(), part.x, part.y);
  }

  void grab(const std::vector<DamageRect>& regions) {
    int top = area.height;
    int bottom = 0;
    for (const auto& rect : regions) {
      top = std::min(top, rect.y);
      bottom = std::max(bottom, rect.bottom());
    }
    ++generation;
    bands[generation % kBands] = {std::max(0, top), std::min(area.height, bottom)};
    for (const auto& rect : regions) {
      XImage* image = XShmCreateImage(display, visual, depth, ZPixmap, shm.shmaddr, &shm,
                                      static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height));
      if (image == nullptr) continue;
      if (XShmGetImage(display, root, image, area.x + rect.x, area.y + rect.y, AllPlanes)) {
        const auto* pixels = reinterpret_cast<const std::uint8_t*>(image->data);
        convertBgrxToI420(pixels, image->bytes_per_line, rect.width, rect.height, planes(), rect.x, rect.y);
        drawPointer(rect, pixels, image->bytes_per_line);
      }
      XDestroyImage(image);  // the header only: the pixels are the shared segment's
    }
  }

  // Copies into `target` the rows of `picture` changed since `since` (all of them when that is too
  // long ago or of another size).
  void catchUp(std::uint8_t* target, std::uint64_t since) const {
    int top = 0;
    int bottom = area.height;
    if (since >= wholeSince && since > 0 && since <= generation && generation - since < kBands) {
      top = area.height;
      bottom = 0;
      for (std::uint64_t g = since + 1; g <= generation; ++g) {
        const auto [from, to] = bands[g % kBands];
        if (from >= to) continue;
        top = std::min(top, from);
        bottom = std::max(bottom, to);
      }
    }
    if (top >= bottom) return;
    for (guint plane = 0; plane < 3; ++plane) {
      const int shift = plane == 0 ? 0 : 1;
      const std::size_t stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, plane);
      const std::size_t offset = GST_VIDEO_INFO_PLANE_OFFSET(&info, plane) + (top >> shift) * stride;
      const std::size_t rows = ((bottom + shift) >> shift) - (top >> shift);
      std::memcpy(target + offset, picture.data() + offset, rows * stride);
    }
  }

  // The picture as a buffer for the encoder: a pooled one it has finished with, brought up to date.
  GstBuffer* outgoingPicture() {
    Outgoing* slot = nullptr;
    for (auto& candidate : outgoing) {
      // Only we hold it: nobody else can take a new reference to it.
      if (GST_MINI_OBJECT_REFCOUNT_VALUE(candidate.buffer) == 1) {
        slot = &candidate;
        break;
      }
    }
    if (slot == nullptr && outgoing.size() < kOutgoing) {
      outgoing.push_back({gst_buffer_new_allocate(nullptr, picture.size(), nullptr), 0});
      slot = &outgoing.back();
    }
    if (slot == nullptr) {
      GstBuffer* buffer = gst_buffer_new_allocate(nullptr, picture.size(), nullptr);
      gst_buffer_fill(buffer, 0, picture.data(), picture.size());
      return buffer;
    }
    GstMapInfo map;
    if (!gst_buffer_map(slot->buffer, &map, GST_MAP_WRITE)) {
      slot->generation = 0;
      GstBuffer* buffer = gst_buffer_new_allocate(nullptr, picture.size(), nullptr);
      gst_buffer_fill(buffer, 0, picture.data(), picture.size());
      return buffer;
    }
    catchUp(map.data, slot->generation);
    gst_buffer_unmap(slot->buffer, &map);
    slot->generation = generation;
    GST_BUFFER_FLAGS(slot->buffer) = 0;
    GST_BUFFER_DURATION(slot->buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_OFFSET(slot->buffer) = GST_BUFFER_OFFSET_NONE;
    GST_BUFFER_OFFSET_END(slot->buffer) = GST_BUFFER_OFFSET_NONE;
    return gst_buffer_ref(slot->buffer);
  }

  void push() {
    GstBuffer* buffer = outgoingPicture();
    // Stamped here, at the moment of capture (appsrc would stamp it when it is taken out).
    if (GstClock* clock = gst_element_get_clock(appsrc)) {
      const GstClockTime running = gst_clock_get_time(clock) - gst_element_get_base_time(appsrc);
      gst_object_unref(clock);
      GST_BUFFER_PTS(buffer) = running;
      GST_BUFFER_DTS(buffer) = running;
      if (frameTimesOn()) {
        noteFrameTime("damaged", running, firstDamageAt.value_or(frameTimeNow()));
        noteFrameTime("pushed", running);
      }
    }
    firstDamageAt.reset();
    inFlight.fetch_add(1);
    pushedAt = now();
    if (gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer) != GST_FLOW_OK) inFlight.store(0);
  }

  void applyNewArea() {
    std::optional<ScreenArea> wanted;
    {
      std::lock_guard guard(areaLock);
      wanted.swap(newArea);
    }
    if (!wanted || *wanted == area) return;
    if (!useArea(*wanted)) return;
    GstCaps* caps = gst_caps_from_string(X11DamageCapture::caps(area, options.maxFramerate).c_str());
    gst_app_src_set_caps(GST_APP_SRC(appsrc), caps);
    gst_caps_unref(caps);
  }

  void applyFramerate() {
    const int wanted = wantedFramerate.load();
    if (!tracker) return;
    const int framerate = std::clamp(wanted > 0 ? wanted : options.maxFramerate, 1, std::max(1, options.maxFramerate));
    const auto interval = std::chrono::nanoseconds(1000000000LL / framerate);
    if (interval != tracker->frameInterval()) tracker->setFrameInterval(interval);
  }

  void run() {
    const int connection = ConnectionNumber(display);
    while (!stop) {
      applyNewArea();
      applyFramerate();
      readEvents();
      const auto time = now();
      if (options.showPointer && time - lastPointerLook >= pointerLook) {
        lastPointerLook = time;
        lookAtPointer();
      }
      const bool encoderFree = inFlight.load() == 0 || time - pushedAt > inFlightLimit;
      if (encoderFree) {
        if (auto capture = tracker->take(time)) {
          inFlight.store(0);
          grab(capture->regions);
          push();
        }
      }
      // Sleep until the next capture is due, the pointer wants a look, the encoder is done or the
      // X server has news.
      std::chrono::nanoseconds wait = std::chrono::seconds(1);
      if (encoderFree) {
        if (const auto due = tracker->due(time)) wait = std::min(wait, *due - time);
      } else {
        wait = std::min<std::chrono::nanoseconds>(wait, inFlightLimit);
      }
      if (options.showPointer) wait = std::min<std::chrono::nanoseconds>(wait, pointerLook);
      XFlush(display);
      if (XPending(display) > 0) continue;
      pollfd fds[2] = {{connection, POLLIN, 0}, {wake, POLLIN, 0}};
      const int timeout = static_cast<int>(
          (std::max<std::chrono::nanoseconds>(wait, std::chrono::nanoseconds(0)).count() + 999999) / 1000000);
      if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto read = ::read(wake, &count, sizeof count);
      }
    }
  }
};

std::unique_ptr<X11DamageCapture> X11DamageCapture::open(const Options& options, std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->display = XOpenDisplay(options.display.c_str());
  if (impl->display == nullptr) {
    error = "cannot open the X display " + options.display;
    return nullptr;
  }
  Display* display = impl->display;
  watchErrors(display);
  int damageError = 0;
  int fixesError = 0;
  if (!XDamageQueryExtension(display, &impl->damageEvent, &damageError) ||
      !XFixesQueryExtension(display, &impl->fixesEvent, &fixesError) || !XShmQueryExtension(display)) {
    error = "the X server lacks DAMAGE, XFIXES or MIT-SHM";
    return nullptr;
  }
  const int screen = DefaultScreen(display);
  impl->root = RootWindow(display, screen);
  impl->visual = DefaultVisual(display, screen);
  impl->depth = static_cast<unsigned>(DefaultDepth(display, screen));
  XImage* probe = XShmCreateImage(display, impl->visual, impl->depth, ZPixmap, nullptr, &impl->shm, 1, 1);
  const bool thirtyTwoBit =
      probe != nullptr && probe->bits_per_pixel == 32 && probe->red_mask == 0xFF0000 && probe->blue_mask == 0xFF;
  if (probe != nullptr) XDestroyImage(probe);
  impl->shm = {};
  if (!thirtyTwoBit) {
    error = "the X screen's pixels are not 32-bit BGRx";
    return nullptr;
  }
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  ScreenArea area = options.area;
  if (area.width <= 0 || area.height <= 0) area = ScreenArea{0, 0, width, height};
  if (!impl->useArea(area)) {
    error = "no shared memory for the capture";
    return nullptr;
  }
  impl->damage = XDamageCreate(display, impl->root, XDamageReportNonEmpty);
  impl->region = XFixesCreateRegion(display, nullptr, 0);
  if (options.showPointer) {
    XFixesSelectCursorInput(display, impl->root, XFixesDisplayCursorNotifyMask);
    impl->loadPointerImage();
  }
  impl->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  XSync(display, False);
  return std::unique_ptr<X11DamageCapture>(new X11DamageCapture(std::move(impl)));
}

X11DamageCapture::X11DamageCapture(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

X11DamageCapture::~X11DamageCapture() = default;

std::string X11DamageCapture::caps(const ScreenArea& area, int framerate) {
  return "video/x-raw,format=I420,width=" + std::to_string(area.width) + ",height=" + std::to_string(area.height) +
         ",framerate=" + std::to_string(std::max(1, framerate)) +
         "/1,pixel-aspect-ratio=1/1,interlace-mode=progressive,colorimetry=bt709";
}

void X11DamageCapture::start(GstElement* appsrc) {
  if (_impl->thread.joinable()) return;
  _impl->appsrc = appsrc;
  GstCaps* caps = gst_caps_from_string(X11DamageCapture::caps(_impl->area, _impl->options.maxFramerate).c_str());
  gst_app_src_set_caps(GST_APP_SRC(appsrc), caps);
  gst_caps_unref(caps);
  _impl->thread = std::thread([impl = _impl.get()] { impl->run(); });
}

void X11DamageCapture::setArea(const ScreenArea& area) {
  {
    std::lock_guard guard(_impl->areaLock);
    _impl->newArea = area;
  }
  _impl->poke();
}

void X11DamageCapture::setMaxFramerate(int framerate) {
  _impl->wantedFramerate.store(std::max(0, framerate));
  _impl->poke();
}

void X11DamageCapture::encoderDone() {
  if (_impl->inFlight.load() > 0) _impl->inFlight.fetch_sub(1);
  _impl->poke();
}

}  // namespace quelma::gst
