#include "app/ui/files/file_drop_zone.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "app/ui/files/file_actions.h"

namespace quelma {
namespace {

class DropOverlay : public QWidget {
public:
  explicit DropOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }
  QString text;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, 150));
    QFont font = painter.font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    painter.setFont(font);
    const int textWidth = painter.fontMetrics().horizontalAdvance(text);
    const QSize panel(std::max(260, textWidth + 64), 150);
    const QRect box(QPoint((width() - panel.width()) / 2, (height() - panel.height()) / 2), panel);
    QPainterPath path;
    path.addRoundedRect(box, 18, 18);
    painter.fillPath(path, QColor(24, 28, 36, 235));
    painter.setPen(Qt::white);
    QFont arrow = font;
    arrow.setPointSizeF(font.pointSizeF() * 2.2);
    painter.setFont(arrow);
    painter.drawText(QRect(box.left(), box.top() + 14, box.width(), 64), Qt::AlignCenter, QStringLiteral("⇩"));
    painter.setFont(font);
    painter.drawText(QRect(box.left(), box.top() + 84, box.width(), 40), Qt::AlignCenter, text);
  }
};

}  // namespace

std::vector<std::string> droppedFilePaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

FileDropZone::FileDropZone(QWidget* target) : QObject(target), _target(target), _overlay(new DropOverlay(target)) {
  _target->installEventFilter(this);
}

void FileDropZone::setTransfers(std::shared_ptr<FileTransfersModel> transfers, std::string fallbackPeerName) {
  _transfers = std::move(transfers);
  _fallback = std::move(fallbackPeerName);
  _target->setAcceptDrops(_transfers != nullptr);
  if (!_transfers) showOverlay(false);
}

bool FileDropZone::overlayShown() const { return !_overlay->isHidden(); }
QString FileDropZone::overlayText() const { return static_cast<DropOverlay*>(_overlay)->text; }

void FileDropZone::showOverlay(bool shown) {
  if (shown) {
    static_cast<DropOverlay*>(_overlay)->text =
        QStringLiteral("Drop to send to ") + QString::fromStdString(peerLabel(*_transfers, _fallback));
    _overlay->setGeometry(_target->rect());
    _overlay->raise();
    _overlay->show();
    _overlay->update();
  } else {
    _overlay->hide();
  }
}

bool FileDropZone::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _target) return false;
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* drag = static_cast<QDragEnterEvent*>(event);
      if (!canSend() || droppedFilePaths(drag->mimeData()).empty()) {
        drag->ignore();
        return true;
      }
      drag->acceptProposedAction();
      showOverlay(true);
      return true;
    }
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (canSend()) {
        drag->acceptProposedAction();
      } else {
        drag->ignore();
        showOverlay(false);
      }
      return true;
    }
    case QEvent::DragLeave: showOverlay(false); return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      showOverlay(false);
      const auto paths = droppedFilePaths(drop->mimeData());
      if (canSend() && !paths.empty()) {
        drop->acceptProposedAction();
        _transfers->send(paths);
      } else {
        drop->ignore();
      }
      return true;
    }
    case QEvent::Resize: _overlay->setGeometry(_target->rect()); return false;
    default: return false;
  }
}

}  // namespace quelma
