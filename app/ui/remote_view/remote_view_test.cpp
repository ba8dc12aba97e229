#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>

#include "app/base/testing/fake_clock.h"
#include "app/session/webrtc/remote_sound.h"
#include "app/ui/files/file_drop_zone.h"
#include "app/ui/files/send_files_button.h"
#include "app/ui/files/transfer_tray.h"
#include "app/ui/remote_view/remote_view_screen.h"
#include "app/ui/remote_view/video_letterbox.h"
#include "app/ui/remote_view/video_surface.h"

namespace quelma {
namespace {

TEST(VideoLetterboxTest, FitsCentredWithBars) {
  struct Case {
    QSizeF video;
    QSizeF area;
    QRectF expected;
  };
  const std::vector<Case> cases = {
      {{1920, 1080}, {1920, 1080}, {0, 0, 1920, 1080}},
      {{1920, 1080}, {1000, 1000}, {0, 218.75, 1000, 562.5}},  // wide video: bars above and below
      {{1080, 1920}, {1000, 1000}, {218.75, 0, 562.5, 1000}},  // tall video: bars left and right
      {{1600, 900}, {3200, 900}, {800, 0, 1600, 900}},         // area relatively wider
      {{0, 1080}, {1000, 1000}, {}},
      {{1920, 1080}, {1000, 0}, {}},
      {{-5, 10}, {1000, 1000}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VideoLetterbox::fit(c.video, c.area), c.expected)
        << c.video.width() << "x" << c.video.height() << " in " << c.area.width() << "x" << c.area.height();
  }
}

struct ScreenFixture {
  FakeClock clock;
  std::vector<InputMessage> sent;
  int disconnects = 0;
  RemoteViewScreen screen{clock, [this](const InputMessage& m) { sent.push_back(m); }, [this] { ++disconnects; }};

  explicit ScreenFixture(bool viewOnly = false) {
    RemoteViewProps props;
    props.video = RemoteVideo{0, 1920, 1080, 0};
    props.requestedId = "123 456 789";
    props.viewOnly = viewOnly;
    screen.setProps(props);
    screen.resize(1280, 800);
    screen.show();
  }
  VideoSurface& surface() { return *screen.surface(); }
  void press(quint32 xkbKeycode) { key(QEvent::KeyPress, xkbKeycode); }
  void key(QEvent::Type type, quint32 xkbKeycode) {
    QKeyEvent event(type, Qt::Key_A, Qt::NoModifier, xkbKeycode, 0, 0);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(&surface(), &event);  // sendEvent would clear the spontaneous mark
  }
  std::size_t releaseAlls() const {
    return std::count_if(sent.begin(), sent.end(), [](const InputMessage& m) { return m.getIf<ReleaseAllInput>(); });
  }
};

TEST(RemoteViewScreenTest, KeysGoToTheRemoteSideAndFocusLossReleasesAll) {
  ScreenFixture f;
  f.press(38);  // X keycode 38: the A key
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_NE(f.sent[0].getIf<KeyDownInput>(), nullptr);
  EXPECT_EQ(f.surface().keyboard().held().size(), 1u);

  QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QApplication::sendEvent(&f.surface(), &focusOut);
  EXPECT_EQ(f.releaseAlls(), 1u);
  EXPECT_TRUE(f.surface().keyboard().held().empty());
}

TEST(RemoteViewScreenTest, LeavingTheApplicationReleasesAll) {
  ScreenFixture f;
  f.press(38);
  for (Qt::ApplicationState state : {Qt::ApplicationInactive, Qt::ApplicationHidden}) {
    emit qApp->applicationStateChanged(state);
  }
  EXPECT_EQ(f.releaseAlls(), 2u);
  EXPECT_TRUE(f.surface().keyboard().held().empty());
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(f.releaseAlls(), 2u);
}

TEST(RemoteViewScreenTest, ViewOnlyTakesNoInputAndTheSwitchReleasesNothing) {
  ScreenFixture f;
  f.press(38);
  RemoteViewProps props = f.screen.props();
  props.viewOnly = true;
  f.screen.setProps(props);
  EXPECT_EQ(f.releaseAlls(), 0u);  // the host releases what it injected
  f.press(38);
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QApplication::sendEvent(&f.surface(), &focusOut);
  EXPECT_EQ(f.sent.size(), 1u);  // only the first key down
}

TEST(RemoteViewScreenTest, LayoutDependsOnTheMode) {
  ScreenFixture control;
  EXPECT_EQ(control.surface().geometry(), control.screen.rect());  // bars lie over the video
  EXPECT_EQ(control.surface().cursor().shape(), Qt::BlankCursor);
  RemoteViewProps props = control.screen.props();
  props.remoteDrawsCursor = false;
  control.screen.setProps(props);
  EXPECT_EQ(control.surface().cursor().shape(), Qt::CrossCursor);

  ScreenFixture view(true);
  EXPECT_GT(view.surface().geometry().top(), 0);  // the video starts below the top bar
  EXPECT_EQ(view.surface().geometry().bottom(), view.screen.rect().bottom());
}

TEST(RemoteViewScreenTest, NamesTheComputerAndDrawsNothingForAnEmptyVideo) {
  RemoteViewProps props;
  EXPECT_EQ(RemoteViewScreen::computerName(props), "Invited device");
  props.peerName = "  ";
  EXPECT_EQ(RemoteViewScreen::computerName(props), "Invited device");
  props.peerName = "Ada's PC";
  EXPECT_EQ(RemoteViewScreen::computerName(props), "Ada's PC");
  props.requestedId = "123 456 789";
  EXPECT_EQ(RemoteViewScreen::computerName(props), "Computer 123 456 789");

  ScreenFixture f;
  props = f.screen.props();
  props.viewOnly = true;
  props.drawAsPhone = true;  // a phone is named as one, and only in the view-only layout
  f.screen.setProps(props);
  EXPECT_EQ(f.screen.topBarLabel(), "Phone 123 456 789");
  EXPECT_EQ(f.screen.deviceIcon(), QuelmaIcon::phone);
  EXPECT_TRUE(f.screen.showsViewOnlyChip());
  EXPECT_FALSE(f.screen.showsClipboardMark()) << "no clipboard follows in view only";
  props.viewOnly = false;
  f.screen.setProps(props);
  EXPECT_EQ(f.screen.topBarLabel(), "Computer 123 456 789");
  EXPECT_EQ(f.screen.deviceIcon(), QuelmaIcon::desktop);
  EXPECT_FALSE(f.screen.showsViewOnlyChip());
  EXPECT_TRUE(f.screen.showsClipboardMark());
  props.video.width = 0;
  f.screen.setProps(props);
  EXPECT_TRUE(f.surface().videoRect().isEmpty());
  f.surface().grab();  // paints the black background only, without a frame
}

class OneTransfer final : public FileTransfersModel {
public:
  bool canSend() const override { return true; }
  int send(const std::vector<std::string>&) override { return 0; }
  void cancel(const std::string&) override {}
  std::vector<TransferView> transfers() const override {
    TransferView view;
    view.id = "t";
    view.name = "a.bin";
    view.size = 10;
    view.state = TransferState::waiting;
    return {view};
  }
  std::optional<std::string> peerName() const override { return std::nullopt; }
};

TEST(RemoteViewScreenTest, FileTransfersAddTheSendButtonTheTrayAtTheBottomRightAndTheDropZone) {
  ScreenFixture f;
  EXPECT_TRUE(f.screen.sendFilesButton()->isHidden());
  EXPECT_TRUE(f.screen.transferTray()->isHidden());
  EXPECT_FALSE(f.screen.acceptDrops());
  f.screen.setFileTransfers(std::make_shared<OneTransfer>(), "Computer 123 456 789", true);
  EXPECT_FALSE(f.screen.sendFilesButton()->isHidden());
  const QRect tray = f.screen.transferTray()->geometry();
  EXPECT_FALSE(f.screen.transferTray()->isHidden());
  EXPECT_EQ(tray.right(), 1280 - 16 - 1);
  EXPECT_EQ(tray.bottom(), 800 - 16 - 1);
  EXPECT_TRUE(f.screen.acceptDrops());
  // An Android peer gets no file drop.
  f.screen.setFileTransfers(std::make_shared<OneTransfer>(), "", false);
  EXPECT_FALSE(f.screen.acceptDrops());
  f.screen.setFileTransfers(nullptr, "", false);
  EXPECT_TRUE(f.screen.sendFilesButton()->isHidden());
  EXPECT_TRUE(f.screen.transferTray()->isHidden());
}

// The sound button mutes the viewed computer's sound at once and remembers it for that computer;
// another computer starts with its own choice; without sound settings there is no button.
TEST(RemoteViewScreenTest, TheSoundButtonMutesAndRemembersPerComputer) {
  std::map<std::string, bool> stored;
  SoundSettings settings(
      [&](const std::string& key) -> std::optional<bool> {
        auto found = stored.find(key);
        return found == stored.end() ? std::nullopt : std::optional<bool>(found->second);
      },
      [&](const std::string& key, bool value) { stored[key] = value; });
  RemoteSound::setMuted(false);
  {
    ScreenFixture f;
    EXPECT_TRUE(f.screen.soundButton()->isHidden());
    f.screen.setSound(&settings, "123456789");
    EXPECT_FALSE(f.screen.soundButton()->isHidden());
    EXPECT_EQ(f.screen.soundButton()->text(), "Sound on");
    f.screen.soundButton()->click();
    EXPECT_EQ(f.screen.soundButton()->text(), "Sound off");
    EXPECT_EQ(f.screen.soundButton()->toolTip(), "Hear this computer's sound");
    EXPECT_TRUE(RemoteSound::muted());
    EXPECT_EQ(stored, (std::map<std::string, bool>{{"sound_muted_123456789", true}}));
  }
  {
    // Another computer: its own choice (never muted), applied as its view opens.
    ScreenFixture f;
    f.screen.setSound(&settings, "987654321");
    EXPECT_EQ(f.screen.soundButton()->text(), "Sound on");
    EXPECT_FALSE(RemoteSound::muted());
  }
  {
    // The first computer again: still muted.
    ScreenFixture f;
    f.screen.setSound(&settings, "123456789");
    EXPECT_EQ(f.screen.soundButton()->text(), "Sound off");
    EXPECT_TRUE(RemoteSound::muted());
    f.screen.soundButton()->click();
    EXPECT_FALSE(RemoteSound::muted());
    EXPECT_EQ(f.screen.soundButton()->toolTip(), "Mute this computer's sound");
  }
  RemoteSound::setMuted(false);
}

class FakeMonitors final : public MonitorMenuSource {
public:
  std::optional<MonitorsMessage> monitors() const override { return list; }
  void pick(const MonitorChoice& choice) override { picks.push_back(choice); }
  void set(std::optional<MonitorsMessage> monitors) {
    list = std::move(monitors);
    notifyListeners();
  }
  std::optional<MonitorsMessage> list;
  std::vector<MonitorChoice> picks;
};

// The menu's items (without separators), each with whether it is checked.
std::vector<std::pair<QString, bool>> menuItems(QMenu& menu) {
  std::vector<std::pair<QString, bool>> items;
  for (QAction* action : menu.actions()) {
    if (!action->isSeparator()) items.emplace_back(action->text(), action->isChecked());
  }
  return items;
}

// The menu lists the host's monitors and "All monitors", marks the one the host says it shows,
// asks for a choice, and follows the host's answer; with one monitor (or none told) it is hidden.
TEST(RemoteViewScreenTest, TheMonitorMenuShowsTheHostsMonitorsAndPicks) {
  ScreenFixture f;
  FakeMonitors monitors;
  EXPECT_TRUE(f.screen.monitorButton()->isHidden());
  f.screen.setMonitors(&monitors);
  EXPECT_TRUE(f.screen.monitorButton()->isHidden());
  monitors.set(MonitorsMessage{{{"DP-1", 0, 0, 1920, 1080, true}}, std::size_t{0}, false});
  EXPECT_TRUE(f.screen.monitorButton()->isHidden());

  monitors.set(MonitorsMessage{{{"DP-1", 0, 0, 1920, 1080, false}, {"", 1920, 0, 1280, 1024, true}}, std::size_t{1}});
  EXPECT_FALSE(f.screen.monitorButton()->isHidden());
  EXPECT_EQ(f.screen.monitorButton()->text(), "Monitor 2");
  EXPECT_EQ(menuItems(*f.screen.monitorMenu()),
            (std::vector<std::pair<QString, bool>>{
                {QString::fromUtf8("Monitor 1 \u00b7 DP-1 \u00b7 1920\u00d71080\tCtrl+Alt+Shift+1"), false},
                {QString::fromUtf8("Monitor 2 \u00b7 1280\u00d71024 \u00b7 primary\tCtrl+Alt+Shift+2"), true},
                {QStringLiteral("All monitors\tCtrl+Alt+Shift+0"), false}}));
  f.screen.monitorMenu()->actions().back()->trigger();
  EXPECT_EQ(monitors.picks, std::vector<MonitorChoice>{AllMonitors{}});
  // Nothing changes until the host says so; then the mark follows.
  EXPECT_EQ(f.screen.monitorButton()->text(), "Monitor 2");
  MonitorsMessage all = *monitors.list;
  all.shared = AllMonitors{};
  monitors.set(all);
  EXPECT_EQ(f.screen.monitorButton()->text(), "All monitors");
  EXPECT_TRUE(menuItems(*f.screen.monitorMenu()).back().second);

  // A name the host gives is shown as it is: no mnemonic, no second column.
  monitors.set(MonitorsMessage{{{"A&B\tC", 0, 0, 800, 600, true}, {"D", 800, 0, 800, 600, false}}, std::size_t{0}});
  EXPECT_TRUE(menuItems(*f.screen.monitorMenu())[0].first.startsWith(QStringLiteral("Monitor 1 \u00b7 A&&B C \u00b7")))
      << menuItems(*f.screen.monitorMenu())[0].first.toStdString();

  f.screen.setMonitors(nullptr);
  EXPECT_TRUE(f.screen.monitorButton()->isHidden());
}

// Ctrl+Alt+Shift with Page Down, a digit or 0 switches; the host gets the modifiers but never the
// key that switched. View only, the same keys work on the screen itself.
TEST(RemoteViewScreenTest, TheMonitorKeysSwitchAndNeverReachTheHost) {
  constexpr quint32 control = 37, alt = 64, shift = 50, digit2 = 11, digit0 = 19, pageDown = 117;
  ScreenFixture f;
  FakeMonitors monitors;
  monitors.list = MonitorsMessage{{{"a", 0, 0, 800, 600, true}, {"b", 800, 0, 800, 600, false}}, std::size_t{0}};
  f.screen.setMonitors(&monitors);
  for (quint32 modifier : {control, alt, shift}) f.key(QEvent::KeyPress, modifier);
  for (quint32 code : {pageDown, digit0, digit2}) {
    f.key(QEvent::KeyPress, code);
    f.key(QEvent::KeyRelease, code);
  }
  for (quint32 modifier : {shift, alt, control}) f.key(QEvent::KeyRelease, modifier);
  EXPECT_EQ(monitors.picks, (std::vector<MonitorChoice>{std::size_t{1}, AllMonitors{}, std::size_t{1}}));
  EXPECT_EQ(f.sent.size(), 6u);  // three modifiers down and up
  EXPECT_TRUE(f.surface().keyboard().held().empty());

  ScreenFixture view(true);
  view.screen.setMonitors(&monitors);
  monitors.picks.clear();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_At, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, digit2, 0,
                  0);
  QApplication::sendEvent(&view.screen, &press);
  EXPECT_TRUE(press.isAccepted());
  EXPECT_EQ(monitors.picks, std::vector<MonitorChoice>{std::size_t{1}});
  EXPECT_TRUE(view.sent.empty());
}

}  // namespace
}  // namespace quelma
