#pragma once
// Turns the controller's pointer activity over the remote video into pointer messages: moves
// (at most 60 a second, the newest position winning), button presses and releases, and scrolls.
// Positions are normalised to the remote image, so the host maps them onto its own screen.

#include <QPointF>
#include <QRectF>
#include <functional>
#include <optional>

#include "app/base/clock.h"
#include "app/protocol/input_message.h"

class QEvent;

namespace quelma {

// One pointer event as the mapper sees it, in the same local coordinates as the video rectangle.
struct PointerEvent {
  enum class Kind { down, move, up, hover, scroll, panZoomUpdate, other };
  Kind kind = Kind::other;
  QPointF position;
  // Buttons down after the event: 0x1 primary, 0x2 secondary, 0x4 middle (other bits ignored).
  int buttons = 0;
  // scroll: the scroll amount in logical pixels, positive dy down. panZoomUpdate: the fingers'
  // pan movement, which scrolls the other way.
  QPointF delta;

  // Qt's mouse, hover and wheel events; every other event maps to `other`.
  static PointerEvent fromQt(const QEvent& event);
};

class PointerInputMapper {
public:
  using Send = std::function<void(const InputMessage&)>;

  // One move per this interval at most: 60 a second.
  static constexpr Duration kMoveInterval = std::chrono::microseconds(16667);
  // A wheel notch (120 in Qt's angle delta) as logical pixels; the host turns 60 into one notch.
  static constexpr double kPixelsPerWheelNotch = 60.0;

  PointerInputMapper(Clock& clock, Send send);
  ~PointerInputMapper();

  PointerInputMapper(const PointerInputMapper&) = delete;
  PointerInputMapper& operator=(const PointerInputMapper&) = delete;

  // `rect` is where the remote image is drawn after letterboxing.
  void handle(const QEvent& event, const QRectF& rect);
  void handle(const PointerEvent& event, const QRectF& rect);

  // Cancels the pending move and forgets the held buttons without sending anything (the screen
  // sends the release-all message itself).
  void forgetHeld();
  // Drops a move held back by the rate limit, as when the screen goes away.
  void cancelPendingMove();

  int heldButtons() const { return _heldButtons; }

private:
  struct Move {
    double x;
    double y;
    QRectF rect;
  };

  std::optional<QPointF> normalise(QPointF position, const QRectF& rect);
  void move(double x, double y, const QRectF& rect);
  void sendMove(const Move& move);
  void sendPendingMove();
  void applyButtons(int mask, double x, double y);
  void scroll(double dx, double dy);
  void sendMessage(const InputMessage& message);
  void drop(const std::string& reason);

  Clock& _clock;
  Send _send;
  int _heldButtons = 0;
  std::optional<Move> _lastSent;
  MonotonicTime _lastSentAt{};
  std::optional<Move> _pending;
  ScopedTimer _pendingTimer;
  bool _firstMessageLogged = false;
  bool _firstDropLogged = false;
};

}  // namespace quelma
