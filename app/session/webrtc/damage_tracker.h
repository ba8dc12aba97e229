#pragma once
// What changed on a shared screen since the last capture, and when the next capture may happen.
// Changes arrive as rectangles (from the platform's change notifications); they are clipped to the
// shared area, widened to even coordinates (a 4:2:0 picture shares one colour sample between 2×2
// pixels) and merged into a few rectangles. A capture takes them all at once, at most at the
// frame rate (kept on average: two may follow each other at once); with nothing changed there is nothing to take,
// except a repeat of the last picture once per refresh interval so that the far side keeps hearing from a still screen,
// and one repeat shortly after a change the screen then rests on: the far side learns only from a later packet that
// the change's last packet was lost, and asks for it again then, not a refresh interval later.
// Single-threaded; times are nanoseconds on one monotonic clock, passed in by the caller.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace quelma {

struct DamageRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  long long area() const { return empty() ? 0 : static_cast<long long>(width) * height; }
  bool operator==(const DamageRect&) const = default;
};

// The smallest rectangle holding both (an empty one adds nothing).
DamageRect unite(const DamageRect& a, const DamageRect& b);

class DamageTracker {
public:
  using Nanoseconds = std::chrono::nanoseconds;

  // Rectangles kept apart before the closest ones merge.
  static constexpr std::size_t maxRects = 12;
  // Captures that may follow each other at once: the frame interval is kept on average, so a
  // change right after a capture goes without waiting out a whole interval, and over any second
  // there are at most one more than the frame rate.
  static constexpr int burst = 2;
  // The repeat after a change the screen then rests on (sooner when the refresh interval is shorter).
  static constexpr Nanoseconds followUp = std::chrono::milliseconds(100);

  DamageTracker(int width, int height, Nanoseconds frameInterval, Nanoseconds refreshInterval);

  // A new area size: all of it has changed.
  void resize(int width, int height);
  // At most one capture per `frameInterval` from now on (on average, as before).
  void setFrameInterval(Nanoseconds frameInterval) { _frameInterval = frameInterval; }
  Nanoseconds frameInterval() const { return _frameInterval; }
  void damageAll();
  void add(DamageRect rect);

  struct Capture {
    std::vector<DamageRect> regions;  // empty: repeat the last picture unchanged
  };
  // What to capture now: the changed regions (which are then forgotten), a repeat when the
  // picture is still and the refresh is due, or nothing (nothing changed, or the last capture was
  // less than a frame interval ago).
  std::optional<Capture> take(Nanoseconds now);
  // When take() will next have something: now or later; nothing while the screen is still and no
  // capture has happened yet.
  std::optional<Nanoseconds> due(Nanoseconds now) const;

  const std::vector<DamageRect>& pending() const { return _rects; }
  int width() const { return _width; }
  int height() const { return _height; }

private:
  DamageRect aligned(DamageRect rect) const;
  void mergeTouching();

  int _width;
  int _height;
  Nanoseconds _frameInterval;
  Nanoseconds _refreshInterval;
  std::vector<DamageRect> _rects;
  std::optional<Nanoseconds> _lastCapture;
  // When the next capture would be due at exactly the frame rate (the rate is kept on average).
  Nanoseconds _theoretical{0};
  bool _followUpDue = false;  // the last capture carried a change
};

}  // namespace quelma
