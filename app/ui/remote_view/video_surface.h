#pragma once
// Paints the remote screen from its frame source (the decoded image drawn straight from the
// frame's own pixels; the source is asked for frames of the painted size, so painting is a copy,
// and only frames of another size are scaled here) and, when control is allowed, turns the local pointer and keys
// over it into input messages. It releases everything it holds when it loses the keyboard focus,
// when a pointer gesture is cancelled and when the application goes to the background.

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/base/clock.h"
#include "app/base/subscription.h"
#include "app/input/keyboard_input_mapper.h"
#include "app/input/pointer_input_mapper.h"
#include "app/session/webrtc/frame_source.h"
#include "app/session/webrtc/remote_video.h"

namespace quelma {

class VideoSurface : public QWidget {
public:
  using Send = std::function<void(const InputMessage&)>;

  VideoSurface(Clock& clock, Send send, QWidget* parent = nullptr);
  ~VideoSurface() override;

  void setVideo(const RemoteVideo& video);
  // View-only takes no input; turning it on forgets held input without sending anything (the
  // host releases what it injected when the mode drops).
  void setViewOnly(bool viewOnly);
  void setRemoteDrawsCursor(bool drawsCursor);
  // The view-only layout for a phone: the video inside a bezel on a near-black background.
  void setPhoneFrame(bool phoneFrame);

  bool viewOnly() const { return _viewOnly; }
  // Where the video is drawn, in this widget's coordinates.
  QRectF videoRect() const;
  void releaseAll();

  KeyboardInputMapper& keyboard() { return _keyboard; }
  PointerInputMapper& pointer() { return _pointer; }

protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool focusNextPrevChild(bool) override { return false; }

private:
  void applicationStateChanged(Qt::ApplicationState state);
  void watchSource();
  void frameArrived();
  // The part of the window a frame painted at `at` changes, against the frame painted before it
  // (which must be the one the source delivered before it).
  QRect changedRect(const QImage& frame, QPoint at) const;
  // Asks the frame source for frames of the size they are painted at.
  void wantFrameSize();

  Send _send;
  PointerInputMapper _pointer;
  KeyboardInputMapper _keyboard;
  RemoteVideo _video;
  std::shared_ptr<FrameSource> _source;
  Subscription _frames;
  bool _viewOnly = true;
  bool _remoteDrawsCursor = true;
  bool _phoneFrame = false;
  std::uint64_t _paintedKey = 0;
  QImage _previous;  // the frame last painted as a copy (it shares the decoder's pixels)
  QMetaObject::Connection _appState;
};

}  // namespace quelma
