#pragma once
// The list of a session's transfers: a header with the number still moving, then one row per
// transfer, newest first, with its progress, speed and time left, its status, "Show in folder"
// for a received file and a cancel button while it runs. Shows nothing without transfers.

#include <QFrame>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/base/clock.h"
#include "app/base/subscription.h"
#include "app/common/platform.h"
#include "app/session/files/transfer_view.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quelma {

class TransferTray : public QFrame {
public:
  static constexpr int kOverlayWidth = 340;
  static constexpr int kListHeight = 240;

  // `overlay`: white on a dark translucent panel (over the video); otherwise the card colours.
  TransferTray(Clock& clock, bool overlay, QuelmaPlatform platform = currentPlatform(), QWidget* parent = nullptr);

  void setTransfers(std::shared_ptr<FileTransfersModel> transfers, std::string fallbackPeerName);
  void toggle();
  // Redraws from the engine's present list.
  void refresh() { rebuild(); }
  bool collapsed() const { return _collapsed; }

  // "Files", then the number still moving when there is one.
  QString headerText() const;
  int rowCount() const { return _rowCount; }
  // Every text shown, top to bottom (rows newest first).
  QStringList texts() const;
  // "B/s · time left" for a moving transfer once its speed is known.
  static QString speedLine(double bytesPerSecond, std::uint64_t left);

  // The owner places the tray: told after each rebuild, as the size may have changed.
  std::function<void()> sizeChanged;
  // Replaces showing the file manager (tests).
  std::function<void(const std::string& path)> reveal;

private:
  struct Sample {
    MonotonicTime at;
    std::uint64_t done;
  };
  void changed();
  void rebuild();
  QWidget* makeRow(const TransferView& view, const std::string& peer);
  std::optional<double> speedOf(const TransferView& view);

  Clock& _clock;
  bool _overlay;
  QuelmaPlatform _platform;
  std::shared_ptr<FileTransfersModel> _transfers;
  std::string _fallback;
  Subscription _changes;
  bool _collapsed = false;
  int _rowCount = 0;
  QPushButton* _header;
  QLabel* _title;
  QLabel* _count;
  QLabel* _chevron;
  QScrollArea* _scroll;
  QWidget* _list = nullptr;
  std::map<std::string, std::deque<Sample>> _samples;
  std::string _shape;
  MonotonicTime _lastRebuild{};
  ScopedTimer _deferred;
};

}  // namespace quelma
