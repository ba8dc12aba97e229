#include "app/session/webrtc/damage_tracker.h"

#include <algorithm>
#include <limits>

namespace quelma {

DamageRect unite(const DamageRect& a, const DamageRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x = std::min(a.x, b.x);
  const int y = std::min(a.y, b.y);
  return DamageRect{x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

namespace {

// Overlapping or sharing an edge: one rectangle then costs no more than the two.
bool touches(const DamageRect& a, const DamageRect& b) {
  return a.x <= b.right() && b.x <= a.right() && a.y <= b.bottom() && b.y <= a.bottom();
}

}  // namespace

DamageTracker::DamageTracker(int width, int height, Nanoseconds frameInterval, Nanoseconds refreshInterval)
    : _width(std::max(0, width)), _height(std::max(0, height)), _frameInterval(frameInterval),
      _refreshInterval(refreshInterval) {
  damageAll();
}

void DamageTracker::resize(int width, int height) {
  _width = std::max(0, width);
  _height = std::max(0, height);
  damageAll();
}

void DamageTracker::damageAll() {
  _rects.clear();
  if (_width > 0 && _height > 0) _rects.push_back(DamageRect{0, 0, _width, _height});
}

DamageRect DamageTracker::aligned(DamageRect rect) const {
  // Clip first (with 64-bit edges: the rectangle comes from outside), then widen to even edges.
  const long long left = std::max<long long>(0, rect.x);
  const long long top = std::max<long long>(0, rect.y);
  const long long right = std::min<long long>(_width, static_cast<long long>(rect.x) + std::max(0, rect.width));
  const long long bottom = std::min<long long>(_height, static_cast<long long>(rect.y) + std::max(0, rect.height));
  if (right <= left || bottom <= top) return {};
  const int x = static_cast<int>(left) & ~1;
  const int y = static_cast<int>(top) & ~1;
  const int r = std::min(_width, static_cast<int>((right + 1) & ~1LL));
  const int b = std::min(_height, static_cast<int>((bottom + 1) & ~1LL));
  return DamageRect{x, y, r - x, b - y};
}

void DamageTracker::add(DamageRect rect) {
  rect = aligned(rect);
  if (rect.empty()) return;
  for (const auto& kept : _rects) {
    if (kept.x <= rect.x && kept.y <= rect.y && kept.right() >= rect.right() && kept.bottom() >= rect.bottom()) return;
  }
  _rects.push_back(rect);
  mergeTouching();
  while (_rects.size() > maxRects) {
    // Too many apart: merge the two whose union wastes the fewest pixels.
    std::size_t bestA = 0;
    std::size_t bestB = 1;
    long long bestWaste = std::numeric_limits<long long>::max();
    for (std::size_t a = 0; a < _rects.size(); ++a) {
      for (std::size_t b = a + 1; b < _rects.size(); ++b) {
        const long long waste = unite(_rects[a], _rects[b]).area() - _rects[a].area() - _rects[b].area();
        if (waste < bestWaste) {
          bestWaste = waste;
          bestA = a;
          bestB = b;
        }
      }
    }
    _rects[bestA] = unite(_rects[bestA], _rects[bestB]);
    _rects.erase(_rects.begin() + static_cast<std::ptrdiff_t>(bestB));
    mergeTouching();
  }
}

void DamageTracker::mergeTouching() {
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t a = 0; a < _rects.size() && !merged; ++a) {
      for (std::size_t b = a + 1; b < _rects.size(); ++b) {
        if (!touches(_rects[a], _rects[b])) continue;
        _rects[a] = unite(_rects[a], _rects[b]);
        _rects.erase(_rects.begin() + static_cast<std::ptrdiff_t>(b));
        merged = true;
        break;
      }
    }
  }
}

std::optional<DamageTracker::Nanoseconds> DamageTracker::due(Nanoseconds now) const {
  if (!_lastCapture) return _rects.empty() ? std::nullopt : std::optional(now);
  if (_rects.empty()) {
    return std::max(now, *_lastCapture + (_followUpDue ? std::min(followUp, _refreshInterval) : _refreshInterval));
  }
  // The rate is kept on average (a change may follow another at once, up to `burst` of them),
  // so that a change right after a capture does not wait out a whole interval.
  return std::max(now, _theoretical - (burst - 1) * _frameInterval);
}

std::optional<DamageTracker::Capture> DamageTracker::take(Nanoseconds now) {
  const auto when = due(now);
  if (!when || *when > now) return std::nullopt;
  _lastCapture = now;
  _theoretical = std::max(_theoretical, now) + _frameInterval;
  _followUpDue = !_rects.empty();
  Capture capture{std::move(_rects)};
  _rects.clear();
  return capture;
}

}  // namespace quelma
