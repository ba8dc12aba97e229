#pragma once
// Files dragged onto a widget (the remote view) go to the transfers: while they hover, a dark
// layer says where they will go; a drop sends them while the engine can send.

#include <QObject>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/base/subscription.h"
#include "app/session/files/transfer_view.h"

class QMimeData;

namespace quelma {

class FileDropZone : public QObject {
public:
  // Watches `target`'s drag events; the overlay is a child of `target`.
  explicit FileDropZone(QWidget* target);

  // No transfers: drops are not taken.
  void setTransfers(std::shared_ptr<FileTransfersModel> transfers, std::string fallbackPeerName);
  bool overlayShown() const;
  QString overlayText() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool canSend() const { return _transfers && _transfers->canSend(); }
  void showOverlay(bool shown);

  QWidget* _target;
  QWidget* _overlay;
  std::shared_ptr<FileTransfersModel> _transfers;
  std::string _fallback;
};

// The local file paths a drag carries, in order.
std::vector<std::string> droppedFilePaths(const QMimeData* data);

}  // namespace quelma
