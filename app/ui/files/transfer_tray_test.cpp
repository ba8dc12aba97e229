#include "app/ui/files/transfer_tray.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "app/base/testing/fake_clock.h"
#include "app/ui/files/file_drop_zone.h"
#include "app/ui/files/send_files_button.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

class FakeTransfers final : public FileTransfersModel {
public:
  bool canSend() const override { return sendable; }
  std::optional<std::string> whyNotSend() const override { return why; }
  int send(const std::vector<std::string>& paths) override {
    sent.insert(sent.end(), paths.begin(), paths.end());
    return static_cast<int>(paths.size());
  }
  void cancel(const std::string& id) override { cancelled.push_back(id); }
  std::vector<TransferView> transfers() const override { return views; }
  std::optional<std::string> peerName() const override { return name; }
  void change() { notifyListeners(); }

  bool sendable = true;
  std::optional<std::string> why;
  std::vector<TransferView> views;
  std::optional<std::string> name;
  std::vector<std::string> sent;
  std::vector<std::string> cancelled;
};

TransferView view(std::string id, TransferDirection direction, TransferState state, std::uint64_t done = 0) {
  TransferView v;
  v.id = id;
  v.name = id + ".bin";
  v.direction = direction;
  v.size = 2000000;
  v.done = done;
  v.state = state;
  return v;
}

QPushButton* button(QWidget& root, const char* name) { return root.findChild<QPushButton*>(QString::fromUtf8(name)); }

TEST(TransferTray, ShowsEachStateNewestFirstWithTheRightActions) {
  FakeClock clock;
  auto transfers = std::make_shared<FakeTransfers>();
  TransferTray tray(clock, true, QuelmaPlatform::windows);
  std::vector<std::string> revealed;
  tray.reveal = [&](const std::string& path) { revealed.push_back(path); };
  tray.setTransfers(transfers, "Computer 123 456 789");
  EXPECT_TRUE(tray.isHidden());  // nothing to show yet

  auto received = view("in", TransferDirection::incoming, TransferState::received, 2000000);
  received.savedPath = "/home/me/Downloads/Quelma/in.bin";
  auto failed = view("bad", TransferDirection::outgoing, TransferState::failed);
  failed.failure = TransferFailure::declined;
  transfers->views = {received, failed, view("out", TransferDirection::outgoing, TransferState::moving, 500000)};
  transfers->change();
  ASSERT_FALSE(tray.isHidden());
  EXPECT_EQ(tray.headerText(), "Files 1");
  EXPECT_EQ(tray.texts(), (QStringList{"Files 1", "↗", "out.bin · 500 KB of 2 MB", "Cancel", "↗", "bad.bin",
                                       "Computer 123 456 789 only allowed viewing", "↙", "in.bin",
                                       "Saved to Downloads › Quelma", "Show in folder"}));
  button(tray, "showInFolder")->click();
  EXPECT_EQ(revealed, std::vector<std::string>{"/home/me/Downloads/Quelma/in.bin"});
  button(tray, "cancelTransfer")->click();
  EXPECT_EQ(transfers->cancelled, std::vector<std::string>{"out"});

  // The peer's own name wins over the fallback; collapsing hides the rows.
  transfers->name = "Bob";
  transfers->views[2].state = TransferState::sent;
  transfers->change();
  EXPECT_EQ(tray.headerText(), "Files");  // nothing running: no count
  EXPECT_TRUE(tray.texts().contains("Sent to Bob"));
  EXPECT_EQ(tray.findChildren<QPushButton*>(QStringLiteral("showInFolder")).size(), 1);  // not for sent files
  tray.toggle();
  EXPECT_TRUE(tray.collapsed());
  EXPECT_EQ(tray.texts(), QStringList{"Files"});
  EXPECT_EQ(tray.findChild<QPushButton*>(QStringLiteral("transferTrayHeader"))->accessibleName(), "Show transfers");
}

// A peer chooses its file names and its display name: the tray shows them as they are, never as
// markup (an image tag would load a local file, a link would offer a click).
TEST(TransferTray, NamesFromThePeerAreTextNotMarkup) {
  FakeClock clock;
  auto transfers = std::make_shared<FakeTransfers>();
  TransferTray tray(clock, true, QuelmaPlatform::windows);
  tray.setTransfers(transfers, "Computer 123 456 789");
  auto sent = view("x", TransferDirection::outgoing, TransferState::sent, 2000000);
  sent.name = "<img src=\"file:///etc/hostname\"><b>x</b>.txt";
  transfers->name = "<a href=\"https://evil.example\">Bob</a>";
  transfers->views = {sent};
  transfers->change();
  int marked = 0;
  for (auto* label : tray.findChildren<QLabel*>()) {
    if (!label->text().contains('<')) continue;
    ++marked;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  }
  EXPECT_EQ(marked, 2);
}

TEST(TransferTray, ShowsSpeedAndTimeLeftAndLimitsProgressRedraws) {
  FakeClock clock;
  auto transfers = std::make_shared<FakeTransfers>();
  TransferTray tray(clock, false, QuelmaPlatform::linux);
  transfers->views = {view("out", TransferDirection::outgoing, TransferState::moving, 0)};
  tray.setTransfers(transfers, "");
  transfers->change();
  for (int i = 1; i <= 10; ++i) {
    clock.advance(100ms);
    transfers->views[0].done = static_cast<std::uint64_t>(i) * 100000;  // 1 MB/s
    transfers->change();
  }
  clock.advance(100ms);  // the last change comes due
  EXPECT_TRUE(tray.texts().contains("1 MB/s · 1 s left")) << tray.texts().join("|").toStdString();
  // Progress that comes faster than every 100 ms waits for the next redraw.
  transfers->views[0].done = 1500000;
  transfers->change();
  EXPECT_TRUE(tray.texts().contains("out.bin · 1 MB of 2 MB"));
  clock.advance(100ms);
  EXPECT_TRUE(tray.texts().contains("out.bin · 1.5 MB of 2 MB"));
  EXPECT_EQ(TransferTray::speedLine(2500000, 300000000), "2.5 MB/s · 2 min left");
}

TEST(SendFilesButton, ShowsOnlyWhileFilesCanBeSent) {
  auto transfers = std::make_shared<FakeTransfers>();
  QWidget window;
  auto* send = new SendFilesButton(true, &window);
  window.show();
  int picked = 0;
  send->pick = [&](FileTransfersModel&) { ++picked; };
  EXPECT_TRUE(send->isHidden());
  send->setTransfers(transfers);
  EXPECT_FALSE(send->isHidden());
  send->click();
  EXPECT_EQ(picked, 1);
  transfers->sendable = false;  // the channel went
  transfers->change();
  EXPECT_TRUE(send->isHidden());
  // The host lowered the session to view: still there, greyed, saying why.
  transfers->why = "The other computer takes no files in a view-only session.";
  transfers->change();
  EXPECT_FALSE(send->isHidden());
  EXPECT_FALSE(send->isEnabled());
  EXPECT_EQ(send->toolTip(), QStringLiteral("The other computer takes no files in a view-only session."));
  send->click();
  EXPECT_EQ(picked, 1);
  transfers->sendable = true;
  transfers->why.reset();
  transfers->change();
  EXPECT_FALSE(send->isHidden());
  EXPECT_TRUE(send->isEnabled());
  EXPECT_TRUE(send->toolTip().isEmpty());
}

TEST(FileDropZone, DroppedFilesGoToTheTransfersOnlyWhileTheyCanBeSent) {
  auto transfers = std::make_shared<FakeTransfers>();
  QWidget target;
  target.resize(400, 300);
  FileDropZone zone(&target);
  zone.setTransfers(transfers, "Computer 123 456 789");
  EXPECT_TRUE(target.acceptDrops());
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://example.com/x"), QUrl::fromLocalFile("/tmp/b.png")});

  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(zone.overlayShown());
  EXPECT_EQ(zone.overlayText(), "Drop to send to Computer 123 456 789");
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &drop);
  EXPECT_FALSE(zone.overlayShown());
  EXPECT_EQ(transfers->sent, (std::vector<std::string>{"/tmp/a.txt", "/tmp/b.png"}));

  transfers->sendable = false;
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &refused);
  EXPECT_FALSE(zone.overlayShown());
  QDropEvent late(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &late);
  EXPECT_EQ(transfers->sent.size(), 2u);
  EXPECT_FALSE(zone.overlayShown());
}

}  // namespace
}  // namespace quelma
