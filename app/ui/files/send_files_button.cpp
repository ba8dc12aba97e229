#include "app/ui/files/send_files_button.h"

#include "app/ui/files/file_actions.h"

namespace quelma {

SendFilesButton::SendFilesButton(bool overlay, QWidget* parent) : QPushButton(QStringLiteral("⇪  Send files"), parent) {
  setObjectName(QStringLiteral("sendFiles"));
  if (overlay) {
    setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: transparent; border: none; padding: 5px 10px;"
                       " font-weight: 600; } QPushButton:hover { background: rgba(255,255,255,30);"
                       " border-radius: 8px; }"));
    setFocusPolicy(Qt::NoFocus);  // the video keeps the keyboard
  } else {
    setProperty("look", QStringLiteral("outlined"));
    setMinimumHeight(38);
  }
  connect(this, &QPushButton::clicked, this, [this] {
    if (!_transfers || !_transfers->canSend()) return;
    if (pick) {
      pick(*_transfers);
    } else {
      pickAndSendFiles(*_transfers, window());
    }
  });
  hide();
}

void SendFilesButton::setTransfers(std::shared_ptr<FileTransfersModel> transfers) {
  if (transfers == _transfers) return;
  _transfers = std::move(transfers);
  _changes = _transfers ? _transfers->addListener([this] { refresh(); }) : Subscription();
  refresh();
}

void SendFilesButton::refresh() { setVisible(_transfers && _transfers->canSend()); }

}  // namespace quelma
