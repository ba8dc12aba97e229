#include "app/ui/remote_view/video_surface.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <cstring>

#include "app/session/webrtc/frame_times.h"
#include "app/ui/remote_view/video_letterbox.h"

namespace quelma {

namespace {
constexpr double kPhoneInset = 34;
constexpr double kBezel = 10;
}  // namespace

VideoSurface::VideoSurface(Clock& clock, Send send, QWidget* parent)
    : QWidget(parent), _send(std::move(send)), _pointer(clock, [this](const InputMessage& message) { _send(message); }),
      _keyboard([this](const InputMessage& message) { _send(message); }) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted: no background fill first
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  _appState = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                               [this](Qt::ApplicationState state) { applicationStateChanged(state); });
}

VideoSurface::~VideoSurface() {
  QObject::disconnect(_appState);
  _pointer.cancelPendingMove();
}

void VideoSurface::setVideo(const RemoteVideo& video) {
  if (video == _video && _source) return;
  const bool sourceChanged = video.frameSourceId != _video.frameSourceId || !_source;
  _video = video;
  if (sourceChanged) {
    // A texture no longer registered draws nothing rather than the last session's frames.
    _source = FrameSourceRegistry::instance().find(video.frameSourceId);
    watchSource();
  }
  wantFrameSize();
  update();
}

void VideoSurface::resizeEvent(QResizeEvent*) { wantFrameSize(); }

void VideoSurface::wantFrameSize() {
  if (!_source) return;
  // A turned picture is drawn turned, from frames as they come.
  const QRectF target = videoRect();
  if (_video.rotation % 360 != 0 || target.isEmpty()) {
    _source->setWantedSize(QSize());
    return;
  }
  const double ratio = devicePixelRatioF();
  _source->setWantedSize(QSize(qRound(target.width() * ratio), qRound(target.height() * ratio)));
}

void VideoSurface::watchSource() {
  _frames = _source ? _source->onFrame([this] { frameArrived(); }) : Subscription();
  _previous = QImage();
}

QRect VideoSurface::changedRect(const QImage& frame, QPoint at) const {
  const QRect whole(at, frame.size());
  if (_previous.isNull() || _previous.size() != frame.size() || _previous.format() != frame.format()) return whole;
  // Most frames of a desktop change a few lines: only the band that differs goes to the window.
  // The decoding side says which (comparing two 8 MB frames here would cost the main thread a
  // millisecond); a frame that comes without it is compared.
  if (const auto& known = _source->latestChanged()) return known->intersected(frame.rect()).translated(at);
  const qsizetype bytes = static_cast<qsizetype>(frame.width()) * frame.depth() / 8;
  int first = 0;
  while (first < frame.height() &&
         std::memcmp(frame.constScanLine(first), _previous.constScanLine(first), bytes) == 0) {
    ++first;
  }
  if (first == frame.height()) return {};
  int last = frame.height() - 1;
  while (last > first && std::memcmp(frame.constScanLine(last), _previous.constScanLine(last), bytes) == 0) --last;
  return QRect(at.x(), at.y() + first, frame.width(), last - first + 1);
}

void VideoSurface::frameArrived() {
  // A new frame is painted at once: update() would wait for the window's next update tick (5 ms
  // on X11), which a remote screen cannot afford.
  const QImage& frame = _source->latestFrame();
  const QRectF target = videoRect();
  const bool copied = _video.rotation % 360 == 0 && !_phoneFrame && devicePixelRatioF() == 1.0 &&
                      qRound(target.width()) == frame.width() && qRound(target.height()) == frame.height();
  if (!copied) {
    _previous = QImage();
    repaint(target.toAlignedRect());
    return;
  }
  const QRect changed = changedRect(frame, QPoint(qRound(target.left()), qRound(target.top())));
  _previous = frame;
  if (!changed.isEmpty()) repaint(changed);
}

void VideoSurface::setViewOnly(bool viewOnly) {
  if (viewOnly == _viewOnly) return;
  _viewOnly = viewOnly;
  if (viewOnly) {
    _pointer.forgetHeld();
    _keyboard.forgetHeld();
    setFocusPolicy(Qt::NoFocus);
    clearFocus();
    unsetCursor();
  } else {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(_remoteDrawsCursor ? Qt::BlankCursor : Qt::CrossCursor);
    setFocus(Qt::OtherFocusReason);
  }
}

void VideoSurface::setRemoteDrawsCursor(bool drawsCursor) {
  _remoteDrawsCursor = drawsCursor;
  if (!_viewOnly) setCursor(drawsCursor ? Qt::BlankCursor : Qt::CrossCursor);
}

void VideoSurface::setPhoneFrame(bool phoneFrame) {
  if (phoneFrame == _phoneFrame) return;
  _phoneFrame = phoneFrame;
  wantFrameSize();
  update();
}

QRectF VideoSurface::videoRect() const {
  QRectF area(rect());
  if (_phoneFrame) area.adjust(kPhoneInset, kPhoneInset, -kPhoneInset, -kPhoneInset);
  const QRectF fitted = VideoLetterbox::fit(QSizeF(_video.shownWidth(), _video.shownHeight()), area.size());
  return fitted.isEmpty() ? QRectF() : fitted.translated(area.topLeft());
}

void VideoSurface::releaseAll() {
  if (_viewOnly) return;
  _pointer.forgetHeld();
  _keyboard.forgetHeld();
  _send(InputMessage(ReleaseAllInput{}));
}

void VideoSurface::applicationStateChanged(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) releaseAll();
}

bool VideoSurface::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
      if (_viewOnly) break;
      // Every key goes to the remote side; none reaches this window's shortcuts or focus chain.
      _keyboard.handle(*event);
      event->accept();
      return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (_viewOnly) break;
      if (!hasFocus()) setFocus(Qt::MouseFocusReason);
      _pointer.handle(*event, videoRect());
      event->accept();
      return true;
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
      if (_viewOnly) break;
      _pointer.handle(*event, videoRect());
      event->accept();
      return true;
    case QEvent::TouchCancel: releaseAll(); return true;
    case QEvent::FocusOut: releaseAll(); break;
    default: break;
  }
  return QWidget::event(event);
}

void VideoSurface::paintEvent(QPaintEvent*) {
  const bool newFrame = frameTimesOn() && _source && _source->latestKey() != _paintedKey;
  if (newFrame) noteFrameTime("painting", _source->latestKey());
  QPainter painter(this);
  const QColor background = _phoneFrame ? QColor(0x0B, 0x0B, 0x0E) : Qt::black;
  const QRectF target = videoRect();
  const QImage* frame = _source ? &_source->latestFrame() : nullptr;
  if (target.isEmpty() || frame == nullptr || frame->isNull()) {
    painter.fillRect(rect(), background);
    return;
  }
  // Only the bars are filled: the frame covers the rest.
  const QRectF all(rect());
  painter.fillRect(QRectF(all.left(), all.top(), all.width(), target.top() - all.top()), background);
  painter.fillRect(QRectF(all.left(), target.bottom(), all.width(), all.bottom() - target.bottom() + 1), background);
  painter.fillRect(QRectF(all.left(), target.top(), target.left() - all.left(), target.height()), background);
  painter.fillRect(QRectF(target.right(), target.top(), all.right() - target.right() + 1, target.height()), background);

  if (_phoneFrame) {
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = kBezel + 0.12 * std::min(target.width(), target.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x22, 0x22, 0x26));
    painter.drawRoundedRect(target.adjusted(-kBezel, -kBezel, kBezel, kBezel), radius, radius);
    QPainterPath clip;
    clip.addRoundedRect(target, radius - kBezel, radius - kBezel);
    painter.setClipPath(clip);
  }
  // A frame of the painted size (what the source is asked for) is a plain copy, to whole pixels;
  // any other is scaled with filtering.
  const double ratio = devicePixelRatioF();
  const bool sameSize =
      qRound(target.width() * ratio) == frame->width() && qRound(target.height() * ratio) == frame->height();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, !sameSize);
  if (_video.rotation % 360 == 0) {
    if (sameSize && ratio == 1.0) {
      painter.drawImage(QPoint(qRound(target.left()), qRound(target.top())), *frame);
    } else {
      painter.drawImage(target, *frame);
    }
    if (newFrame) {
      _paintedKey = _source->latestKey();
      noteFrameTime("painted", _paintedKey);
    }
    return;
  }
  painter.translate(target.center());
  painter.rotate(_video.rotation);
  const bool quarter = (_video.rotation / 90) % 2 == 1;
  const QSizeF unrotated = quarter ? target.size().transposed() : target.size();
  painter.drawImage(QRectF(QPointF(-unrotated.width() / 2, -unrotated.height() / 2), unrotated), *frame);
}

}  // namespace quelma
