// The host on a Wayland desktop, end to end in two processes: `quelma --headless` runs on the
// headless GNOME desktop this test runs in (wayland-session, without a desktop portal: the
// compositor's own screen cast and remote-desktop session), a windowed `quelma` on an X server of
// the test's own connects to it through a real quelma-server, shows the desktop's window in its
// remote view, clicks and types into it, receives what is copied there, and leaves.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QRect>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "app/base/testing/run_task.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/link_account.h"
#include "tests/e2e/x_windows.h"
#include "tests/wayland/testing/colour_window_process.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::Background;
using testing::Headless;
using testing::run;

// Where the colour window's picture (`width` x `height` on its desktop) is on a screen: from the
// red quadrant's left to the green one's right, up from the blue one's bottom by the picture's
// shape (the view's top bar lies over its top edge, dimmed); nothing until all three show.
std::optional<QRect> pictureOn(const QImage& screen, int width, int height) {
  if (screen.isNull()) return std::nullopt;
  const QImage image = screen.convertToFormat(QImage::Format_RGB32);
  QRect red, green, blue;
  const auto grow = [](QRect& box, int x, int y) { box = box.isNull() ? QRect(x, y, 1, 1) : box.united({x, y, 1, 1}); };
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
      if (r > 200 && g < 60 && b < 60) grow(red, x, y);
      if (g > 200 && r < 60 && b < 60) grow(green, x, y);
      if (b > 200 && r < 60 && g < 60) grow(blue, x, y);
    }
  }
  // Quadrants of a picture, not a stray spot of colour on the page.
  if (red.width() < 100 || red.height() < 50 || green.width() < 100 || blue.height() < 50) return std::nullopt;
  const int shownWidth = green.right() - red.left() + 1;
  const int shownHeight = static_cast<int>(std::lround(static_cast<double>(shownWidth) * height / width));
  return QRect(red.left(), blue.bottom() + 1 - shownHeight, shownWidth, shownHeight);
}

class WaylandEndToEnd : public testing::BackendEndToEnd {
protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) GTEST_SKIP() << "no Wayland desktop (run by wayland-session)";
    startBackend(nlohmann::json::object(), "127.0.0.1");
    viewerDisplay = testing::startXvfb(xvfb, folder.filePath("xvfb.log"));
    ASSERT_FALSE(viewerDisplay.isEmpty()) << "Xvfb did not start";
    shots = QString(QUELMA_BINARY_DIR) + "/artifacts/wayland_e2e";
    QDir().mkpath(shots);
  }

  // The viewer's screen, kept for review.
  void screenshot(const std::string& name) {
    testing::grab(viewerDisplay, shots + "/" + QString::fromStdString(name) + ".png");
  }

  // The host: the program itself, on this desktop (its runtime folder holds the compositor's and
  // PipeWire's sockets), as a Wayland client.
  std::unique_ptr<Headless> startHost() {
    QProcessEnvironment desktop;
    desktop.insert("XDG_RUNTIME_DIR", qEnvironmentVariable("XDG_RUNTIME_DIR"));
    desktop.insert("QT_QPA_PLATFORM", "wayland");
    return std::make_unique<Headless>(QUELMA_BINARY, "a", settings, home("a"), QStringList{}, false, false, desktop);
  }

  std::unique_ptr<Background> xvfb;
  QString viewerDisplay;
  QString shots;
};

TEST_F(WaylandEndToEnd, AViewerOnXSeesDrivesAndCopiesFromTheWaylandHostThenLeaves) {
  testing::ColourWindow window(QUELMA_COLOUR_WINDOW);
  ASSERT_TRUE(testing::runEventsUntil([&] { return window.find("ready").has_value(); }, 30s))
      << "the desktop's window never showed";
  const auto ready = *window.find("ready");
  const int hostWidth = ready[1].toInt();
  const int hostHeight = ready[2].toInt();

  auto host = startHost();
  const std::string idA = host->computerId();
  ASSERT_FALSE(idA.empty()) << "the host printed no Computer ID";
  seedAccount("b");
  // The viewer is another computer: not on this desktop's session bus either.
  QProcessEnvironment viewerEnvironment = testing::windowEnvironment(viewerDisplay, "b", settings, home("b"));
  viewerEnvironment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home("b") + "/no-session-bus");
  Background viewer(QUELMA_BINARY, {}, viewerEnvironment, home("b") + "/b.log", false);
  std::string idB;
  ASSERT_TRUE(testing::runEventsUntil(
      [&] {
        for (const auto& id : testing::computerIds(database->adminUrl()))
          if (id != idA) idB = id;
        return !idB.empty();
      },
      60s))
      << "the viewer never registered";
  waitForLink(idB);
  const std::string viewerWindow = testing::placeWindowOf(viewerDisplay, viewer.pid());
  ASSERT_FALSE(viewerWindow.empty()) << "the viewer shows no window";

  // The viewer dials; the host's person accepts.
  ASSERT_TRUE(run(viewerDisplay, "xdotool", testing::clickAt(viewerWindow, testing::kIdField)));
  ASSERT_TRUE(run(viewerDisplay, "xdotool", {"type", "--delay", "60", QString::fromStdString(idA)}));
  ASSERT_TRUE(run(viewerDisplay, "xdotool", {"key", "Return"}));
  ASSERT_TRUE(host->waitFor("host incoming", 60s)) << "the request never reached the host";
  host->send("accept");
  ASSERT_TRUE(host->waitFor("host active", 60s)) << "the host's session did not become active";

  // The viewer's remote view shows the Wayland desktop's window.
  std::optional<QRect> picture;
  const QString probe = folder.filePath("probe.png");
  testing::runEventsUntil(
      [&] {
        picture = pictureOn(testing::grab(viewerDisplay, probe), hostWidth, hostHeight);
        return picture.has_value();
      },
      60s);
  screenshot("01-viewer-remote-view");
  ASSERT_TRUE(picture) << "the viewer never showed the Wayland desktop's window";
  // The desktop's whole picture is shown, red reaching up under the top bar.
  EXPECT_LE(picture->top(), testing::kDisconnect[1]) << "the picture is cut at the top";

  // A click on the picture's green quadrant lands on the window there, at that spot.
  const double clickX = 0.8;
  const double clickY = 0.3;
  const int atX = picture->left() + static_cast<int>(clickX * (picture->width() - 1));
  const int atY = picture->top() + static_cast<int>(clickY * (picture->height() - 1));
  ASSERT_TRUE(
      run(viewerDisplay, "xdotool", {"mousemove", "--sync", QString::number(atX), QString::number(atY), "click", "1"}));
  // One pixel of the view covers about two of the desktop.
  const double tolerance = 3.0 * hostWidth / picture->width();
  EXPECT_TRUE(testing::runEventsUntil(
      [&] { return window.pressedNear(clickX * (hostWidth - 1), clickY * (hostHeight - 1), tolerance); }, 30s))
      << "no click where it was sent; presses seen: " << window.presses();

  // Keys typed into the viewer's window arrive as characters; Return copies them there, and the
  // copy reaches the viewer's clipboard.
  ASSERT_TRUE(run(viewerDisplay, "xdotool", {"windowfocus", "--sync", QString::fromStdString(viewerWindow)}));
  ASSERT_TRUE(run(viewerDisplay, "xdotool", {"type", "--delay", "100", "qw1"}));
  EXPECT_TRUE(testing::runEventsUntil([&] { return window.typed().size() >= 3; }, 30s));
  EXPECT_EQ(window.typed().toStdString(), "qw1");
  ASSERT_TRUE(run(viewerDisplay, "xdotool", {"key", "Return"}));
  ASSERT_TRUE(testing::runEventsUntil([&] { return window.find("copied").has_value(); }, 30s))
      << "the window never copied";
  std::optional<std::string> clipboard;
  testing::runEventsUntil(
      [&] {
        clipboard = run(viewerDisplay, "xclip", {"-o", "-selection", "clipboard"});
        return clipboard == "qw1";
      },
      30s);
  EXPECT_EQ(clipboard.value_or("(nothing)"), "qw1") << "the copy on the Wayland desktop did not reach the viewer";
  screenshot("02-viewer-after-input");

  // The viewer leaves through its Disconnect button: the host goes back to idle.
  ASSERT_TRUE(run(viewerDisplay, "xdotool", testing::clickAt(viewerWindow, testing::kDisconnect)));
  EXPECT_TRUE(host->waitFor("host idle", 30s)) << "the host did not see the session end";
  screenshot("03-viewer-after-leave");
  host->terminate();
  EXPECT_EQ(host->exitCode(), 0);
}

}  // namespace
}  // namespace quelma
