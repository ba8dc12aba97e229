#pragma once
// The controller's view of the remote screen: the video, the top bar with the disconnect button,
// the warning line, and, in control mode, the input surface that drives the other side.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/base/subscription.h"
#include "app/input/monitor_keys.h"
#include "app/protocol/input_message.h"
#include "app/session/files/transfer_view.h"
#include "app/session/monitors/monitor_menu_model.h"
#include "app/session/webrtc/remote_video.h"
#include "app/session/webrtc/sound_settings.h"
#include "app/ui/theme/icons.h"

class QLabel;
class QMenu;
class QPushButton;

namespace quelma {

class IconView;

class VideoSurface;
class SendFilesButton;
class TransferTray;
class FileDropZone;

struct RemoteViewProps {
  RemoteVideo video;
  std::optional<std::string> requestedId;  // display format
  std::optional<std::string> statsText;
  std::optional<std::string> warning;
  std::optional<std::string> peerName;
  bool viewOnly = false;
  bool drawAsPhone = false;
  bool remoteDrawsCursor = true;
  bool peerIsAndroid = false;

  bool operator==(const RemoteViewProps&) const = default;
};

class RemoteViewScreen : public QWidget {
public:
  RemoteViewScreen(Clock& clock, std::function<void(const InputMessage&)> sendInput, std::function<void()> disconnect,
                   QWidget* parent = nullptr);

  void setProps(const RemoteViewProps& props);
  // The session's file transfers, or none: the send-files button in the top bar, the tray at the
  // bottom right and, when `dropAllowed`, files dropped anywhere on the screen.
  void setFileTransfers(std::shared_ptr<FileTransfersModel> transfers, const std::string& fallbackPeerName,
                        bool dropAllowed);
  // The sound button, which mutes this computer's sound for `computerId` and remembers it; none
  // hides the button. The remembered choice applies at once.
  void setSound(SoundSettings* settings, const std::string& computerId);
  QPushButton* soundButton() const { return _sound; }
  // The monitor menu over the host's monitors and "All monitors", the one shown marked; hidden
  // while the host has one monitor or has told none. Its keys (monitor_keys.h) work in both
  // layouts. None hides it.
  void setMonitors(MonitorMenuSource* monitors);
  QPushButton* monitorButton() const { return _monitorButton; }
  QMenu* monitorMenu() const { return _monitorMenu; }
  SendFilesButton* sendFilesButton() const { return _sendFiles; }
  TransferTray* transferTray() const { return _tray; }
  FileDropZone* dropZone() const { return _drop; }
  const RemoteViewProps& props() const { return _props; }

  // "Computer " + requested ID, else the peer's name, else "Invited device".
  static QString computerName(const RemoteViewProps& props);

  // A widget that floats at the top right, below the bars (the safety code item); the screen owns
  // it. placeCornerWidget() places it again after its size changed.
  void setCornerWidget(QWidget* widget);
  void placeCornerWidget();
  QWidget* cornerWidget() const { return _corner; }

  VideoSurface* surface() const { return _surface; }
  QString topBarLabel() const;
  // The top bar's marks: the peer's kind of device, the eye of "View only", the clipboard's line.
  QuelmaIcon deviceIcon() const;
  bool showsViewOnlyChip() const;
  bool showsClipboardMark() const;
  std::optional<QString> warningText() const;

protected:
  void resizeEvent(QResizeEvent*) override;
  // View only: the monitor keys (nothing else is taken, nothing goes to the host).
  void keyPressEvent(QKeyEvent* event) override;
  // Black behind everything: the pages under the screen must not show through its bars.
  void paintEvent(QPaintEvent*) override;

private:
  void relayout();

  RemoteViewProps _props;
  VideoSurface* _surface;
  QWidget* _topBar;
  QLabel* _label;
  IconView* _deviceIcon;
  QWidget* _viewOnlyChip;
  QWidget* _clipboardHint;
  QWidget* _warningLine;
  QLabel* _warningText;
  void showSound();
  void showMonitors();
  // Whether the key was one of the monitor keys (then acted on).
  bool monitorKey(const std::optional<MonitorKey>& key);

  QPushButton* _sound;
  SoundSettings* _soundSettings = nullptr;
  std::string _soundComputer;
  QPushButton* _monitorButton;
  QMenu* _monitorMenu;
  MonitorMenuSource* _monitors = nullptr;
  Subscription _monitorChanges;
  SendFilesButton* _sendFiles;
  TransferTray* _tray;
  FileDropZone* _drop;
  QWidget* _corner = nullptr;
  bool _first = true;
};

}  // namespace quelma
