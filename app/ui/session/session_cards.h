#pragma once
// The cards a starting or running session shows over the pages: connecting, connected (active but
// no frame yet) and the host's live sharing card.

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/common/platform.h"
#include "app/common/session_mode.h"
#include "app/session/files/transfer_view.h"
#include "app/session/host/host_state.h"
#include "app/ui/theme/components.h"

class QPushButton;

namespace quelma {

class SendFilesButton;
class TransferTray;

// "m:ss" below one hour, "h:mm:ss" from one hour on.
QString formatElapsed(std::chrono::seconds elapsed);
// "Live, sharing for " + the time in words, for assistive technology.
QString elapsedInWords(std::chrono::seconds elapsed);

class ConnectingCard : public QuelmaCard {
public:
  ConnectingCard(const QString& title, std::optional<QString> who, std::optional<QString> note,
                 std::function<void()> disconnect, QWidget* parent = nullptr);
  QStringList texts() const;
  QPushButton* disconnectButton() const { return _disconnect; }

private:
  QPushButton* _disconnect;
};

class ConnectedCard : public QuelmaCard {
public:
  ConnectedCard(std::function<void()> disconnect, QWidget* parent = nullptr);
  // The line: "Computer " + requested ID, else the peer's name, else "Invited device".
  void present(const QString& line, const std::optional<std::string>& warning);
  QStringList texts() const;

private:
  QLabel* _line;
  QWidget* _warningRow;
  QLabel* _warning;
};

struct ActiveCardProps {
  HostActive state;
  SessionMode mode = SessionMode::control;
  std::optional<std::string> activeNote;
  bool hasLocalClipboard = false;
  QuelmaPlatform platform = currentPlatform();
  bool operator==(const ActiveCardProps&) const = default;
};

// The host's card while it shares: the live chip, who is connected, the mode and what it means,
// and the buttons to lower the mode or stop.
class RemoteControlActiveCard : public QuelmaCard {
public:
  static constexpr int kMaxWidth = 360;

  RemoteControlActiveCard(Clock& clock, std::function<void()> switchToViewOnly, std::function<void()> stop,
                          QWidget* parent = nullptr);

  void present(const ActiveCardProps& props);
  // The session's file transfers, or none: the send-files button above "Stop sharing" and the
  // tray below it, naming the peer `peerName` until its hello gives one.
  void setFileTransfers(std::shared_ptr<FileTransfersModel> transfers, const std::string& peerName);
  QString liveText() const;
  QString liveAccessibleText() const;
  QStringList texts() const;

private:
  void tick();
  std::chrono::seconds elapsed() const;
  void placeFileWidgets();

  Clock& _clock;
  std::function<void()> _switchToViewOnly;
  std::function<void()> _stop;
  std::optional<ActiveCardProps> _props;
  std::optional<WallTime> _firstDrawn;
  QLabel* _dot;
  QLabel* _live;
  QWidget* _content;
  ScopedTimer _ticker;
  SendFilesButton* _sendFiles = nullptr;
  TransferTray* _tray = nullptr;
};

}  // namespace quelma
