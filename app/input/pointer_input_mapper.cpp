#include "app/input/pointer_input_mapper.h"

#include <QGuiApplication>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <sstream>

#include "app/base/log.h"

namespace quelma {
namespace {

// Mask bit → wire button, in the order presses and releases are sent.
constexpr struct {
  int mask;
  int button;
} kButtons[] = {{0x1, 0}, {0x2, 1}, {0x4, 2}};
constexpr int kKnownButtons = 0x7;

// round() rounds halves away from zero.
double roundTo(double value, double scale) { return std::round(value * scale) / scale; }

bool sameRect(const QRectF& a, const QRectF& b) {
  // Exact: QRectF's own == is fuzzy.
  return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

bool usable(const QRectF& rect) {
  return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
         std::isfinite(rect.height()) && rect.width() > 0 && rect.height() > 0;
}

std::string describe(QPointF point) {
  std::ostringstream text;
  text << "(" << point.x() << ", " << point.y() << ")";
  return text.str();
}

}  // namespace

PointerEvent PointerEvent::fromQt(const QEvent& event) {
  PointerEvent result;
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:  // Qt's second press of a double click is still a press
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
      const auto& mouse = static_cast<const QMouseEvent&>(event);
      result.kind = event.type() == QEvent::MouseMove            ? Kind::move
                    : event.type() == QEvent::MouseButtonRelease ? Kind::up
                                                                 : Kind::down;
      result.position = mouse.position();
      result.buttons = static_cast<int>(mouse.buttons());
      return result;
    }
    case QEvent::HoverMove: {
      const auto& hover = static_cast<const QHoverEvent&>(event);
      result.kind = Kind::hover;
      result.position = hover.position();
      // Qt's hover events never carry buttons, and may arrive during a drag: take the pointer's
      // real state so that a hover cannot let go of a held button.
      result.buttons = static_cast<int>(QGuiApplication::mouseButtons());
      return result;
    }
    case QEvent::Wheel: {
      const auto& wheel = static_cast<const QWheelEvent&>(event);
      result.position = wheel.position();
      result.buttons = static_cast<int>(wheel.buttons());
      if (!wheel.pixelDelta().isNull()) {
        // A touchpad reports the fingers' movement in pixels.
        result.kind = Kind::panZoomUpdate;
        result.delta = QPointF(wheel.pixelDelta());
      } else {
        // Qt's angle delta is positive away from the user; the wire's dy is positive toward.
        result.kind = Kind::scroll;
        result.delta = QPointF(-wheel.angleDelta().x(), -wheel.angleDelta().y()) *
                       (PointerInputMapper::kPixelsPerWheelNotch / 120.0);
      }
      return result;
    }
    default: return result;
  }
}

PointerInputMapper::PointerInputMapper(Clock& clock, Send send) : _clock(clock), _send(std::move(send)) {}

PointerInputMapper::~PointerInputMapper() { cancelPendingMove(); }

void PointerInputMapper::handle(const QEvent& event, const QRectF& rect) { handle(PointerEvent::fromQt(event), rect); }

void PointerInputMapper::handle(const PointerEvent& event, const QRectF& rect) {
  if (!usable(rect)) {
    drop("no video rect");
    return;
  }
  switch (event.kind) {
    case PointerEvent::Kind::scroll: scroll(event.delta.x(), event.delta.y()); return;
    case PointerEvent::Kind::panZoomUpdate:
      // Two fingers moving up scroll down, like a wheel turned toward the user.
      scroll(-event.delta.x(), -event.delta.y());
      return;
    case PointerEvent::Kind::hover:
    case PointerEvent::Kind::move: {
      const auto position = normalise(event.position, rect);
      if (!position) return;
      move(position->x(), position->y(), rect);
      applyButtons(event.buttons, position->x(), position->y());
      return;
    }
    case PointerEvent::Kind::down:
    case PointerEvent::Kind::up: {
      const auto position = normalise(event.position, rect);
      if (!position) return;
      applyButtons(event.buttons, position->x(), position->y());
      return;
    }
    case PointerEvent::Kind::other: return;
  }
}

std::optional<QPointF> PointerInputMapper::normalise(QPointF position, const QRectF& rect) {
  // Over the letterbox bars a position lands on the nearest edge of the remote screen.
  const double x = roundTo(std::clamp((position.x() - rect.left()) / rect.width(), 0.0, 1.0), 1e4);
  const double y = roundTo(std::clamp((position.y() - rect.top()) / rect.height(), 0.0, 1.0), 1e4);
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(position.x()) || !std::isfinite(position.y())) {
    drop("non-finite position " + describe(position));
    return std::nullopt;
  }
  return QPointF(x, y);
}

void PointerInputMapper::move(double x, double y, const QRectF& rect) {
  if (_lastSent && _lastSent->x == x && _lastSent->y == y && sameRect(_lastSent->rect, rect)) {
    // The host pointer is already there: whatever was held back is stale too.
    cancelPendingMove();
    drop("duplicate move");
    return;
  }
  const MonotonicTime now = _clock.monotonicNow();
  if (_lastSent && now - _lastSentAt < kMoveInterval) {
    _pending = Move{x, y, rect};
    if (!_pendingTimer.active()) {
      _pendingTimer = ScopedTimer::after(_clock, _lastSentAt + kMoveInterval - now, [this] {
        _pendingTimer.release();
        sendPendingMove();
      });
    }
    return;
  }
  sendMove(Move{x, y, rect});
}

void PointerInputMapper::sendMove(const Move& move) {
  cancelPendingMove();
  _lastSent = move;
  _lastSentAt = _clock.monotonicNow();
  sendMessage(MouseMoveInput{move.x, move.y});
}

void PointerInputMapper::sendPendingMove() {
  if (!_pending) return;
  const Move pending = *_pending;
  sendMove(pending);
}

void PointerInputMapper::cancelPendingMove() {
  _pendingTimer.cancel();
  _pending.reset();
}

void PointerInputMapper::forgetHeld() {
  cancelPendingMove();
  _heldButtons = 0;
}

void PointerInputMapper::applyButtons(int mask, double x, double y) {
  const int previous = _heldButtons;
  _heldButtons = mask & kKnownButtons;
  if (((previous ^ mask) & kKnownButtons) == 0) return;
  // The host pointer must be in place before the click.
  sendPendingMove();
  for (const auto& entry : kButtons) {
    if ((previous & entry.mask) != 0 && (mask & entry.mask) == 0) {
      sendMessage(MouseUpInput{entry.button, x, y});
    }
  }
  for (const auto& entry : kButtons) {
    if ((previous & entry.mask) == 0 && (mask & entry.mask) != 0) {
      sendMessage(MouseDownInput{entry.button, x, y});
    }
  }
}

void PointerInputMapper::scroll(double dx, double dy) {
  dx = roundTo(dx, 100);
  dy = roundTo(dy, 100);
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    drop("non-finite scroll");
    return;
  }
  if (dx == 0 && dy == 0) {
    drop("empty scroll");
    return;
  }
  sendPendingMove();
  sendMessage(ScrollInput{dx, dy});
}

void PointerInputMapper::sendMessage(const InputMessage& message) {
  if (!_firstMessageLogged) {
    _firstMessageLogged = true;
    appLog("sending, first message " + message.encode());
  }
  _send(message);
}

void PointerInputMapper::drop(const std::string& reason) {
  if (_firstDropLogged) return;
  _firstDropLogged = true;
  appLog("dropped an event (" + reason + "); further drops are silent");
}

}  // namespace quelma
