#include "app/ui/files/transfer_tray.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "app/session/files/file_names.h"
#include "app/session/files/transfer_texts.h"
#include "app/ui/files/file_actions.h"
#include "app/ui/theme/components.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr auto kSpeedWindow = std::chrono::seconds(3);

// What changes the rows' layout (not just their numbers): rebuilt at once, progress at most
// every 100 ms.
std::string shapeOf(const std::vector<TransferView>& views, bool collapsed) {
  std::string shape = collapsed ? "c" : "e";
  for (const auto& view : views) {
    shape += view.id + std::to_string(static_cast<int>(view.state)) +
             (view.failure ? std::to_string(static_cast<int>(*view.failure)) : "-") + (view.savedPath ? "s" : "") + ";";
  }
  return shape;
}

QString colourName(const QColor& colour) { return colour.name(QColor::HexArgb); }

}  // namespace

TransferTray::TransferTray(Clock& clock, bool overlay, QuelmaPlatform platform, QWidget* parent)
    : QFrame(parent), _clock(clock), _overlay(overlay), _platform(platform) {
  setObjectName(QStringLiteral("transferTray"));
  const auto& palette = QuelmaTheme::palette();
  if (_overlay) {
    setFixedWidth(kOverlayWidth);
    setStyleSheet(
        QStringLiteral("#transferTray { background: rgba(18,20,26,215); border-radius: 14px; }"
                       " #transferTray QLabel { color: white; }"));
  } else {
    setStyleSheet(QStringLiteral("#transferTray { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(colourName(palette.cardSurface), colourName(palette.cardBorder)));
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 10);
  column->setSpacing(6);
  // The whole header is one button: swap icon, "Files", the count, the expand/collapse icon.
  _header = new QPushButton;
  _header->setObjectName(QStringLiteral("transferTrayHeader"));
  _header->setFlat(true);
  _header->setFocusPolicy(Qt::NoFocus);
  _header->setMinimumHeight(30);
  _header->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  const QString ink = _overlay ? QStringLiteral("white") : colourName(palette.strongText);
  auto* headerRow = new QHBoxLayout(_header);
  headerRow->setContentsMargins(2, 2, 2, 2);
  headerRow->setSpacing(8);
  auto* swap = new QLabel(QStringLiteral("⇅"));
  _title = new QLabel(QStringLiteral("Files"));
  _count = new QLabel;
  _count->setTextFormat(Qt::PlainText);
  _count->setObjectName(QStringLiteral("transferCount"));
  _count->setStyleSheet(
      QStringLiteral("background: %1; color: white; border-radius: 8px; padding: 0 6px; font-size: 11px;")
          .arg(colourName(palette.primary)));
  _chevron = new QLabel;
  for (QLabel* label : {swap, _title, _chevron})
    label->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(ink));
  for (QLabel* label : {swap, _title, _count, _chevron}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  headerRow->addWidget(swap);
  headerRow->addWidget(_title);
  headerRow->addWidget(_count);
  headerRow->addStretch(1);
  headerRow->addWidget(_chevron);
  connect(_header, &QPushButton::clicked, this, [this] { toggle(); });
  column->addWidget(_header);
  _scroll = new QScrollArea;
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setMaximumHeight(kListHeight);
  _scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  column->addWidget(_scroll);
  hide();
}

void TransferTray::setTransfers(std::shared_ptr<FileTransfersModel> transfers, std::string fallbackPeerName) {
  if (transfers == _transfers && fallbackPeerName == _fallback) return;
  _transfers = std::move(transfers);
  _fallback = std::move(fallbackPeerName);
  _samples.clear();
  _changes = _transfers ? _transfers->addListener([this] { changed(); }) : Subscription();
  rebuild();
}

void TransferTray::toggle() {
  _collapsed = !_collapsed;
  rebuild();
}

void TransferTray::changed() {
  const auto views = _transfers->transfers();
  for (const auto& view : views) {
    if (view.state != TransferState::moving) {
      _samples.erase(view.id);
      continue;
    }
    auto& samples = _samples[view.id];
    const auto now = _clock.monotonicNow();
    samples.push_back({now, view.done});
    while (samples.size() > 2 && now - samples.front().at > kSpeedWindow) samples.pop_front();
  }
  if (shapeOf(views, _collapsed) != _shape || _clock.monotonicNow() - _lastRebuild >= kProgressInterval) {
    _deferred.cancel();
    rebuild();
  } else if (!_deferred.active()) {
    _deferred = ScopedTimer::after(_clock, kProgressInterval, [this] {
      _deferred.release();
      rebuild();
    });
  }
}

std::optional<double> TransferTray::speedOf(const TransferView& view) {
  const auto found = _samples.find(view.id);
  if (found == _samples.end() || found->second.size() < 2) return std::nullopt;
  const auto& first = found->second.front();
  const auto& last = found->second.back();
  const double seconds = std::chrono::duration<double>(last.at - first.at).count();
  if (seconds <= 0 || last.done <= first.done) return std::nullopt;
  return static_cast<double>(last.done - first.done) / seconds;
}

QString TransferTray::speedLine(double bytesPerSecond, std::uint64_t left) {
  const auto seconds = static_cast<std::uint64_t>(std::ceil(static_cast<double>(left) / bytesPerSecond));
  QString time;
  if (seconds < 60) {
    time = QString::number(seconds) + QStringLiteral(" s left");
  } else if (seconds < 3600) {
    time = QString::number((seconds + 30) / 60) + QStringLiteral(" min left");
  } else {
    time = QString::number(seconds / 3600) + QStringLiteral(" h ") + QString::number((seconds % 3600) / 60) +
           QStringLiteral(" min left");
  }
  return QString::fromStdString(formatFileSize(static_cast<std::uint64_t>(bytesPerSecond))) + QStringLiteral("/s · ") +
         time;
}

QString TransferTray::headerText() const {
  return _count->isHidden() ? _title->text() : _title->text() + QStringLiteral(" ") + _count->text();
}

void TransferTray::rebuild() {
  _lastRebuild = _clock.monotonicNow();
  const auto views = _transfers ? _transfers->transfers() : std::vector<TransferView>{};
  _shape = shapeOf(views, _collapsed);
  if (views.empty()) {
    _rowCount = 0;
    hide();
    return;
  }
  int running = 0;
  for (const auto& view : views) running += isFinal(view.state) ? 0 : 1;
  _count->setText(QString::number(running));
  _count->setVisible(running > 0);
  _chevron->setText(_collapsed ? QStringLiteral("▸") : QStringLiteral("▾"));
  _header->setAccessibleName(_collapsed ? QStringLiteral("Show transfers") : QStringLiteral("Hide transfers"));

  const std::string peer = peerLabel(*_transfers, _fallback);
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(8);
  for (auto it = views.rbegin(); it != views.rend(); ++it) rows->addWidget(makeRow(*it, peer));
  rows->addStretch(1);
  // The old list may hold the button whose click led here.
  if (QWidget* old = _scroll->takeWidget()) retireWidget(old);
  _scroll->setWidget(list);
  _list = list;
  _rowCount = static_cast<int>(views.size());
  _scroll->setVisible(!_collapsed);
  _scroll->setMinimumHeight(_collapsed ? 0 : std::min(kListHeight, list->sizeHint().height()));
  show();
  adjustSize();
  if (sizeChanged) sizeChanged();
}

QWidget* TransferTray::makeRow(const TransferView& view, const std::string& peer) {
  const auto& palette = QuelmaTheme::palette();
  const TransferLines lines = transferLines(view, peer);
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* arrow = new QLabel(view.direction == TransferDirection::outgoing ? QStringLiteral("↗") : QStringLiteral("↙"));
  arrow->setObjectName(view.direction == TransferDirection::outgoing ? QStringLiteral("outgoingArrow")
                                                                     : QStringLiteral("incomingArrow"));
  line->addWidget(arrow, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(3);
  auto* title = new QLabel;
  title->setTextFormat(Qt::PlainText);
  const QString full = QString::fromStdString(lines.title);
  const int room = (_overlay ? kOverlayWidth : 320) - 110;
  title->setText(title->fontMetrics().elidedText(full, Qt::ElideMiddle, room));
  title->setToolTip(full);
  title->setObjectName(QStringLiteral("transferTitle"));
  text->addWidget(title);
  if (lines.showsProgress) {
    auto* bar = new QProgressBar;
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(std::lround(view.fraction() * 1000)));
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; background: rgba(128,128,128,60); border-radius: 2px; }"
                       " QProgressBar::chunk { background: %1; border-radius: 2px; }")
            .arg(colourName(palette.primary)));
    text->addWidget(bar);
    if (const auto speed = speedOf(view)) {
      auto* speedLabel = new QLabel(speedLine(*speed, view.size - view.done));
      speedLabel->setTextFormat(Qt::PlainText);
      speedLabel->setObjectName(QStringLiteral("transferSpeed"));
      speedLabel->setStyleSheet(QStringLiteral("font-size: 11.5px;"));
      text->addWidget(speedLabel);
    }
  }
  if (lines.status) {
    auto* status = new QLabel(QString::fromStdString(*lines.status));
    status->setTextFormat(Qt::PlainText);
    status->setObjectName(QStringLiteral("transferStatus"));
    status->setWordWrap(true);
    if (view.state == TransferState::failed) {
      status->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(colourName(palette.error)));
    } else {
      status->setStyleSheet(QStringLiteral("font-size: 12px;"));
    }
    text->addWidget(status);
  }
  if (view.savedPath) {
    auto* show = new QPushButton(_platform == QuelmaPlatform::mac ? QStringLiteral("Show in Finder")
                                                                  : QStringLiteral("Show in folder"));
    show->setObjectName(QStringLiteral("showInFolder"));
    show->setProperty("look", QStringLiteral("text"));
    show->setFocusPolicy(Qt::NoFocus);
    connect(show, &QPushButton::clicked, this, [this, path = *view.savedPath] {
      if (reveal) {
        reveal(path);
      } else {
        revealSavedFile(path, _platform);
      }
    });
    text->addWidget(show, 0, Qt::AlignLeft);
  }
  line->addLayout(text, 1);
  if (!isFinal(view.state)) {
    auto* cancel = new QPushButton(QStringLiteral("✕"));
    cancel->setObjectName(QStringLiteral("cancelTransfer"));
    cancel->setToolTip(QStringLiteral("Cancel"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    cancel->setFlat(true);
    cancel->setFocusPolicy(Qt::NoFocus);
    cancel->setFixedSize(24, 24);
    cancel->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                              .arg(_overlay ? QStringLiteral("white") : colourName(palette.mutedText)));
    connect(cancel, &QPushButton::clicked, this, [this, id = view.id] {
      if (_transfers) _transfers->cancel(id);
    });
    line->addWidget(cancel, 0, Qt::AlignTop);
  }
  return row;
}

QStringList TransferTray::texts() const {
  QStringList shown;
  if (isHidden()) return shown;
  shown << headerText();
  if (_list == nullptr || _collapsed) return shown;
  for (auto* widget : _list->findChildren<QWidget*>()) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      shown << label->text();
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      shown << (button->toolTip().isEmpty() ? button->text() : button->toolTip());
    }
  }
  return shown;
}

}  // namespace quelma
