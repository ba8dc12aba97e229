#include "app/ui/files/send_files_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/ui/files/file_actions.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {
namespace {

// An arrow up out of a tray: "upload a file".
QIcon uploadIcon(const QColor& colour) {
  QPixmap pixmap(48, 48);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(2, 2);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  QPainterPath path;
  path.moveTo(12, 15);
  path.lineTo(12, 4);
  path.moveTo(7.5, 8.5);
  path.lineTo(12, 4);
  path.lineTo(16.5, 8.5);
  path.moveTo(5, 14);
  path.lineTo(5, 19);
  path.lineTo(19, 19);
  path.lineTo(19, 14);
  painter.drawPath(path);
  return QIcon(pixmap);
}

}  // namespace

SendFilesButton::SendFilesButton(bool overlay, QWidget* parent) : QPushButton(QStringLiteral("Send files"), parent) {
  setObjectName(QStringLiteral("sendFiles"));
  setIcon(uploadIcon(overlay ? QColor(Qt::white) : QuelmaTheme::palette().primary));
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

void SendFilesButton::refresh() {
  // Shown greyed with the reason when sending is off for now, so the button does not vanish
  // without a word.
  const std::optional<std::string> why = _transfers ? _transfers->whyNotSend() : std::nullopt;
  const bool canSend = _transfers && _transfers->canSend();
  setEnabled(canSend);
  setToolTip(why ? QString::fromStdString(*why) : QString());
  setVisible(canSend || why.has_value());
}

}  // namespace quelma
