// Two windowed copies of the program (profiles "a" and "b", each with its own settings folder)
// against a real quelma-server over a fresh database, driven only by real X input (xdotool, which
// goes through XTest): B types A's ID and connects, A's user accepts, B's window shows A's screen,
// and a click and typed text in it reach A's screen; and A's owner sets an unattended password on
// the settings page, with which B gets in while nobody touches A. Screenshots of every step are kept under
// artifacts/gui_e2e/ in the build folder for review; nothing compares them.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/base/testing/run_task.h"
#include "server/tests/support/test_backend.h"
#include "tests/e2e/link_account.h"
#include "tests/e2e/x_windows.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::Background;
using testing::clickAt;
using testing::grab;
using testing::onDisplay;
using testing::placeWindowOf;
using testing::run;
using testing::windowEnvironment;

// The keys the recorder (xev) saw pressed, in order, as their key names run together. xev prints
// "KeyPress event, ..." and, two lines on, "state 0x0, keycode 24 (keysym 0x71, q), ...".
std::string keysPressed(const std::vector<std::string>& lines) {
  std::string keys;
  bool press = false;
  for (const auto& line : lines) {
    if (line.find(" event, serial ") != std::string::npos) press = line.rfind("KeyPress", 0) == 0;
    const auto keysym = line.find("(keysym 0x");
    if (!press || keysym == std::string::npos) continue;
    const auto name = line.find(", ", keysym);
    const auto close = line.find(')', keysym);
    if (name != std::string::npos && close != std::string::npos && name < close)
      keys += line.substr(name + 2, close - name - 2);
    press = false;
  }
  return keys;
}

using testing::kAccept;
using testing::kDisconnect;
using testing::kIdField;

// On A's screen, the remote view's picture of it: a spot right of A's window (bare, black screen)
// and one on the recorder below A's window.
constexpr int kViewOfBareScreen[] = {1042, 219};
constexpr int kViewOfRecorder[] = {640, 620};

// The sidebar's Settings item, the unattended card's set-up button, its two password fields and
// (once on) its "Turn off" button, each checked where its colour shows, on the settings page (the
// unattended card sits below the account card of a signed-out copy); the connect card's "Use a
// password" button and the password field it opens.
constexpr int kSettings[] = {83, 207};
constexpr int kSetUp[] = {413, 378};
constexpr int kSetUpEdge[] = {396, 367};  // on the button, clear of its white text
constexpr int kTurnOff[] = {481, 428};
constexpr int kUnattendedPassword[] = {738, 380};
constexpr int kUnattendedConfirm[] = {738, 430};
constexpr int kUsePassword[] = {343, 487};
constexpr int kConnectWithPassword[] = {500, 490};

// The home page's invite card: "Create link", then (live) "Copy link"; the consent dialog's
// "Share my screen".
constexpr int kCreateInvite[] = {841, 448};
constexpr int kCreateInviteEdge[] = {776, 449};  // on the button, clear of its icon and text
constexpr int kCopyInvite[] = {836, 498};
constexpr int kShareMyScreen[] = {804, 458};
constexpr int kShareMyScreenEdge[] = {725, 458};

// A spot of the home page's canvas, below the cards: light on the page, dark under the backdrop of
// a session card.
constexpr int kCanvas[] = {900, 700};

// One value of the first row a query answers (parameters $1...), or nothing.
std::optional<std::string> queryValue(const std::string& adminUrl, const char* sql,
                                      const std::vector<std::string>& parameters) {
  std::optional<std::string> value;
  PGconn* connection = PQconnectdb(adminUrl.c_str());
  if (PQstatus(connection) == CONNECTION_OK) {
    std::vector<const char*> values;
    for (const auto& parameter : parameters) values.push_back(parameter.c_str());
    PGresult* result =
        PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 && !PQgetisnull(result, 0, 0))
      value = PQgetvalue(result, 0, 0);
    PQclear(result);
  }
  PQfinish(connection);
  return value;
}

// B runs on the test's display. A gets an X server of its own: on one screen, the keys A injects
// would land on B's focused window and be sent straight back to A, over and over; with its own
// screen, what A injects reaches only A's screen, where a recorder window watches for it.
class GuiEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    displayB = qEnvironmentVariable("DISPLAY");
    ASSERT_FALSE(displayB.isEmpty()) << "DISPLAY is not set";
    displayA = testing::startXvfb(xvfb, folder.filePath("xvfb.log"));
    ASSERT_FALSE(displayA.isEmpty()) << "Xvfb did not start";

    database = std::make_unique<server::testing::TestDatabase>();
    // Its mail goes out for real, to an SMTP server of the test's own.
    server = std::make_unique<server::testing::TestServer>(*database, sink.serverSettings());
    settings = server->writeClientSettings(folder.filePath("client.json").toStdString());
    shots = QString(QUELMA_BINARY_DIR) + "/artifacts/gui_e2e";
    QDir().mkpath(shots);
  }

  void TearDown() override {
    if (HasFailure()) {
      folder.setAutoRemove(false);
      std::cerr << "logs kept in " << folder.path().toStdString() << "\n";
    }
  }

  // One screen kept for review.
  void screenshot(const QString& display, const std::string& name) {
    grab(display, shots + "/" + QString::fromStdString(name) + ".png");
  }

  // Waits until the screen shows, at (x, y), a colour `wanted` accepts: what the user would see
  // before acting on it.
  bool waitForPixel(const QString& display, int x, int y, const std::function<bool(QColor)>& wanted,
                    std::chrono::milliseconds limit = 60s) {
    const QString path = folder.filePath("probe.png");
    return testing::runEventsUntil(
        [&] {
          const QImage screen = grab(display, path);
          return !screen.isNull() && screen.valid(x, y) && wanted(screen.pixelColor(x, y));
        },
        limit);
  }

  // The n-th Computer ID the backend handed out, waiting for it.
  std::string waitForComputerId(std::size_t index) {
    std::string id;
    testing::runEventsUntil(
        [&] {
          const auto ids = testing::computerIds(database->adminUrl());
          if (ids.size() > index) id = ids[index];
          return !id.empty();
        },
        60s);
    return id;
  }

  QTemporaryDir folder;
  QString displayA;
  QString displayB;
  std::unique_ptr<Background> xvfb;
  server::testing::SmtpSink sink;
  std::unique_ptr<server::testing::TestDatabase> database;
  std::unique_ptr<server::testing::TestServer> server;
  std::string settings;
  QString shots;
};

TEST_F(GuiEndToEnd, ConnectAcceptAndDriveThroughTheWindows) {
  const QString homeA = folder.path() + "/a";
  const QString homeB = folder.path() + "/b";
  Background a(QUELMA_BINARY, {}, windowEnvironment(displayA, "a", settings, homeA), homeA + "/a.log", false);
  const std::string idA = waitForComputerId(0);
  ASSERT_FALSE(idA.empty());
  Background b(QUELMA_BINARY, {}, windowEnvironment(displayB, "b", settings, homeB), homeB + "/b.log", false);
  const std::string idB = waitForComputerId(1);
  ASSERT_FALSE(idB.empty());

  const std::string windowA = placeWindowOf(displayA, a.pid());
  ASSERT_FALSE(windowA.empty()) << "a shows no window";
  const std::string windowB = placeWindowOf(displayB, b.pid());
  ASSERT_FALSE(windowB.empty()) << "b shows no window";

  // The recorder on A's screen: a window across the bottom, below A's window, printing every key
  // and button event it gets.
  Background recorder(
      "stdbuf",
      {"-oL", "xev", "-geometry", "1920x300+0+760", "-name", "recorder", "-event", "keyboard", "-event", "button"},
      onDisplay(displayA));
  const auto recorderWindow = run(displayA, "xdotool", {"search", "--sync", "--onlyvisible", "--name", "recorder"});
  ASSERT_TRUE(recorderWindow && !recorderWindow->empty());
  screenshot(displayA, "01-a-home");
  screenshot(displayB, "01-b-home");

  // B: click the Computer ID field, type A's ID, press Enter.
  ASSERT_TRUE(run(displayB, "xdotool", clickAt(windowB, kIdField)));
  ASSERT_TRUE(run(displayB, "xdotool", {"type", "--delay", "60", QString::fromStdString(idA)}));
  screenshot(displayB, "02-b-typed");
  ASSERT_TRUE(run(displayB, "xdotool", {"key", "Return"}));

  // B has no account: the backend refuses, and B's account sheet opens. Its person signs up there
  // with the code from the mail; the sheet closes and B asks A again on its own.
  const auto sheets = run(displayB, "xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Account$"});
  ASSERT_TRUE(sheets && !sheets->empty()) << "b opened no account sheet";
  const QString sheet = QString::fromStdString(sheets->substr(0, sheets->find('\n')));
  ASSERT_TRUE(run(displayB, "xdotool", {"windowfocus", "--sync", sheet}));
  screenshot(displayB, "02-b-account-sheet");
  // From the e-mail field: the password, "Log in", "Forgot password?", then "Create an account".
  ASSERT_TRUE(run(displayB, "xdotool", {"key", "--delay", "80", "Tab", "Tab", "Tab", "Tab", "space"}));
  const QString email = QStringLiteral("viewer@example.com");
  const QString password = QStringLiteral("a long viewer secret 1");
  for (const auto& [text, next] : std::vector<std::pair<QString, QString>>{
           {QStringLiteral("Viewer"), "Tab"}, {email, "Tab"}, {password, "Tab"}, {password, "Return"}}) {
    ASSERT_TRUE(run(displayB, "xdotool", {"type", "--delay", "40", text}));
    ASSERT_TRUE(run(displayB, "xdotool", {"key", next}));
  }
  const std::string code = sink.waitForCodeTo(email.toStdString(), "Confirm your signup", 30s);
  ASSERT_EQ(code.size(), 6u) << "no sign-up code was mailed";
  screenshot(displayB, "02-b-code-step");
  ASSERT_TRUE(run(displayB, "xdotool", {"type", "--delay", "60", QString::fromStdString(code)}));
  ASSERT_EQ(testing::waitForLink(database->adminUrl(), idB), "") << "b's sign-up did not link b";

  // A shows the request dialog; its user clicks Accept.
  const auto blue = [](QColor colour) { return colour.blue() > 180 && colour.red() < 100; };
  ASSERT_TRUE(waitForPixel(displayA, kAccept[0], kAccept[1], blue)) << "no Accept button on A";
  screenshot(displayA, "03-a-request");
  screenshot(displayB, "03-b-waiting");
  ASSERT_TRUE(run(displayA, "xdotool", clickAt(windowA, kAccept)));
  // B's window turns into the remote view of A's screen: where B's home page is light, the view
  // shows the bare (black) screen to the right of A's window.
  const auto black = [](QColor colour) { return colour.red() < 40 && colour.green() < 40 && colour.blue() < 40; };
  ASSERT_TRUE(waitForPixel(displayB, kViewOfBareScreen[0], kViewOfBareScreen[1], black))
      << "b shows no remote view of a's screen";
  screenshot(displayA, "04-a-sharing");
  screenshot(displayB, "04-b-remote-view");

  // A click in B's view, over the picture of the recorder, reaches the recorder on A's screen; so do
  // keys typed into B's window then. Both arrive as input A injected, not as events sent to a window.
  ASSERT_TRUE(run(displayB, "xdotool", clickAt(windowB, kViewOfRecorder)));
  const auto click = recorder.waitFor("ButtonPress event", 30s);
  ASSERT_TRUE(click) << "the click did not reach a's screen";
  EXPECT_NE(click->find("synthetic NO"), std::string::npos) << *click;
  // A window manager gives the clicked window the keyboard; A's screen has none, and A's window
  // keeps the focus its person's Accept gave it, so the test hands it over as one would.
  ASSERT_TRUE(
      run(displayA, "xdotool",
          {"windowfocus", "--sync", QString::fromStdString(recorderWindow->substr(0, recorderWindow->find('\n')))}));
  ASSERT_TRUE(run(displayB, "xdotool", {"windowfocus", "--sync", QString::fromStdString(windowB)}));
  ASSERT_TRUE(run(displayB, "xdotool", {"type", "--delay", "100", "quelma"}));
  std::string typed;
  testing::runEventsUntil(
      [&] {
        typed = keysPressed(recorder.lines(200ms));
        return typed.size() >= 6;
      },
      30s);
  EXPECT_EQ(typed, "quelma");
  screenshot(displayA, "05-a-input-arrived");
  screenshot(displayB, "05-b-after-input");

  // A file dragged from another window on B's screen and dropped on the remote view arrives in A's
  // downloads folder, whole. (The drop is refused until the file engines have said hello: try
  // again until it is taken.)
  const QString dropped = folder.filePath("dropped.txt");
  {
    QFile file(dropped);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a file dropped on the remote view\n");
  }
  QProcessEnvironment sourceEnvironment = onDisplay(displayB);
  sourceEnvironment.insert("QT_QPA_PLATFORM", "xcb");
  Background source(QUELMA_DRAG_SOURCE, {dropped}, sourceEnvironment, folder.filePath("drag-source.log"));
  ASSERT_TRUE(source.waitFor("ready", 30s));
  const auto sourceWindows = run(displayB, "xdotool", {"search", "--sync", "--onlyvisible", "--name", "drag-source"});
  ASSERT_TRUE(sourceWindows && !sourceWindows->empty());
  const QString sourceWindow = QString::fromStdString(sourceWindows->substr(0, sourceWindows->find('\n')));
  ASSERT_TRUE(run(displayB, "xdotool", {"windowmove", "--sync", sourceWindow, "1500", "100"}));
  const QString arrived = homeA + "/Downloads/Quelma/dropped.txt";
  for (int attempt = 0; attempt < 5 && !QFile::exists(arrived); ++attempt) {
    run(displayB, "xdotool",
        {"mousemove", "--sync", "1600",  "200", "mousedown", "1",      "sleep",   "0.3", "mousemove", "--sync",
         "1300",      "300",    "sleep", "0.3", "mousemove", "--sync", "700",     "420", "sleep",     "0.5",
         "mousemove", "--sync", "710",   "430", "sleep",     "0.5",    "mouseup", "1"});
    source.waitFor("drag-done", 10s);
    testing::runEventsUntil([&] { return QFile::exists(arrived); }, 5s);
  }
  screenshot(displayA, "05-a-after-drop");
  screenshot(displayB, "05-b-after-drop");
  QFile received(arrived);
  ASSERT_TRUE(received.open(QIODevice::ReadOnly)) << "the dropped file did not arrive on a";
  EXPECT_EQ(received.readAll(), QByteArray("a file dropped on the remote view\n"));

  // B leaves through its Disconnect button: its home page comes back.
  ASSERT_TRUE(run(displayB, "xdotool", clickAt(windowB, kDisconnect)));
  EXPECT_TRUE(waitForPixel(displayB, kViewOfBareScreen[0], kViewOfBareScreen[1], [&](QColor colour) {
    return !black(colour);
  })) << "b still shows the remote view";
  screenshot(displayA, "06-a-after-leave");
  screenshot(displayB, "06-b-after-leave");
}

TEST_F(GuiEndToEnd, AnUnattendedPasswordSetOnAIsEnoughForBWithNobodyOnA) {
  const QString homeA = folder.path() + "/a";
  const QString homeB = folder.path() + "/b";
  Background a(QUELMA_BINARY, {}, windowEnvironment(displayA, "a", settings, homeA), homeA + "/a.log", false);
  const std::string idA = waitForComputerId(0);
  ASSERT_FALSE(idA.empty());
  // B's person has an account: its login is in place before B starts, and B links itself.
  ASSERT_EQ(
      testing::seedAccount(server->url(), server->publishableKey(), "owner@example.com", "a long owner secret 1",
                           homeB + "/data/Quelma/shared_preferences.json", "b",
                           [&](const std::string& email) { return sink.waitForCodeTo(email, "Confirm your signup"); }),
      "");
  Background b(QUELMA_BINARY, {}, windowEnvironment(displayB, "b", settings, homeB), homeB + "/b.log", false);
  const std::string idB = waitForComputerId(1);
  ASSERT_FALSE(idB.empty());
  ASSERT_EQ(testing::waitForLink(database->adminUrl(), idB), "");
  const std::string windowA = placeWindowOf(displayA, a.pid());
  ASSERT_FALSE(windowA.empty()) << "a shows no window";
  const std::string windowB = placeWindowOf(displayB, b.pid());
  ASSERT_FALSE(windowB.empty()) << "b shows no window";

  // A's owner opens the settings page and sets a password up.
  const QString password = "gui unattended secret";
  const auto blue = [](QColor colour) { return colour.blue() > 180 && colour.red() < 100; };
  const auto red = [](QColor colour) { return colour.red() > 180 && colour.green() < 100; };
  ASSERT_TRUE(run(displayA, "xdotool", clickAt(windowA, kSettings)));
  const bool setUpShown = waitForPixel(displayA, kSetUpEdge[0], kSetUpEdge[1], blue, 20s);
  screenshot(displayA, "11-a-settings");
  ASSERT_TRUE(setUpShown) << "no set-up button on a";
  ASSERT_TRUE(run(displayA, "xdotool", clickAt(windowA, kSetUp)));
  run(displayA, "sleep", {"1"});
  screenshot(displayA, "12-a-form");
  ASSERT_TRUE(run(displayA, "xdotool", clickAt(windowA, kUnattendedPassword)));
  ASSERT_TRUE(run(displayA, "xdotool", {"type", "--delay", "40", password}));
  ASSERT_TRUE(run(displayA, "xdotool", clickAt(windowA, kUnattendedConfirm)));
  ASSERT_TRUE(run(displayA, "xdotool", {"type", "--delay", "40", password}));
  ASSERT_TRUE(run(displayA, "xdotool", {"key", "Return"}));
  ASSERT_TRUE(waitForPixel(displayA, kTurnOff[0], kTurnOff[1], red, 30s)) << "unattended access did not come on";
  screenshot(displayA, "13-a-on");

  // B connects with the password; nobody touches A.
  ASSERT_TRUE(run(displayB, "xdotool", clickAt(windowB, kIdField)));
  ASSERT_TRUE(run(displayB, "xdotool", {"type", "--delay", "60", QString::fromStdString(idA)}));
  ASSERT_TRUE(run(displayB, "xdotool", clickAt(windowB, kUsePassword)));
  run(displayB, "sleep", {"1"});
  screenshot(displayB, "14-b-password");
  ASSERT_TRUE(run(displayB, "xdotool", clickAt(windowB, kConnectWithPassword)));
  ASSERT_TRUE(run(displayB, "xdotool", {"type", "--delay", "40", password}));
  ASSERT_TRUE(run(displayB, "xdotool", {"key", "Return"}));
  const auto black = [](QColor colour) { return colour.red() < 40 && colour.green() < 40 && colour.blue() < 40; };
  const bool viewing = waitForPixel(displayB, kViewOfBareScreen[0], kViewOfBareScreen[1], black);
  screenshot(displayA, "15-a-sharing");
  screenshot(displayB, "15-b-remote-view");
  ASSERT_TRUE(viewing) << "b shows no remote view of a's screen";
  ASSERT_TRUE(run(displayB, "xdotool", clickAt(windowB, kDisconnect)));
}

TEST_F(GuiEndToEnd, AnInviteLinkMadeOnBOpensAndSharesAOnceItsPersonAgrees) {
  const QString homeA = folder.path() + "/a";
  const QString homeB = folder.path() + "/b";
  // B's person has an account (an invite needs one); B starts signed in and links itself.
  ASSERT_EQ(
      testing::seedAccount(server->url(), server->publishableKey(), "helper@example.com", "a long helper secret 1",
                           homeB + "/data/Quelma/shared_preferences.json", "b",
                           [&](const std::string& email) { return sink.waitForCodeTo(email, "Confirm your signup"); }),
      "");
  Background b(QUELMA_BINARY, {}, windowEnvironment(displayB, "b", settings, homeB), homeB + "/b.log", false);
  const std::string idB = waitForComputerId(0);
  ASSERT_FALSE(idB.empty());
  ASSERT_EQ(testing::waitForLink(database->adminUrl(), idB), "");
  const std::string windowB = placeWindowOf(displayB, b.pid());
  ASSERT_FALSE(windowB.empty()) << "b shows no window";

  // B: "Create link", then "Copy link"; the link is on B's clipboard.
  const auto blue = [](QColor colour) { return colour.blue() > 180 && colour.red() < 100; };
  const bool createShown = waitForPixel(displayB, kCreateInviteEdge[0], kCreateInviteEdge[1], blue, 30s);
  screenshot(displayB, "20-b-home");
  ASSERT_TRUE(createShown) << "no Create link on b";
  ASSERT_TRUE(run(displayB, "xdotool", clickAt(windowB, kCreateInvite)));
  run(displayB, "sleep", {"2"});
  screenshot(displayB, "21-b-invite-live");
  ASSERT_TRUE(run(displayB, "xdotool", clickAt(windowB, kCopyInvite)));
  const auto link = run(displayB, "xclip", {"-o", "-selection", "clipboard"});
  ASSERT_TRUE(link) << "nothing on b's clipboard";
  const std::string prefix = server->url() + "/j/";
  ASSERT_EQ(link->rfind(prefix, 0), 0u) << *link;
  const std::string code = link->substr(prefix.size());
  ASSERT_EQ(code.size(), 10u) << *link;

  // The web host's page for the link opens the app by the scheme link, scripts or not.
  const auto page = run(displayB, "curl", {"-sf", QString::fromStdString(*link)});
  ASSERT_TRUE(page) << "no page at " << *link;
  EXPECT_NE(page->find("href=\"quelma://j/" + code + "\""), std::string::npos) << *page;

  // A is opened with the link (as the desktop does), asks its person, who clicks "Share my screen".
  Background a(QUELMA_BINARY, {QString::fromStdString(*link)}, windowEnvironment(displayA, "a", settings, homeA),
               homeA + "/a.log", false);
  const std::string windowA = placeWindowOf(displayA, a.pid());
  ASSERT_FALSE(windowA.empty()) << "a shows no window";
  const bool consentShown = waitForPixel(displayA, kShareMyScreenEdge[0], kShareMyScreenEdge[1], blue, 30s);
  screenshot(displayA, "22-a-consent");
  ASSERT_TRUE(consentShown) << "no consent dialog on a";
  ASSERT_TRUE(run(displayA, "xdotool", clickAt(windowA, kShareMyScreen)));

  // B joins the session A's claim made: its window shows A's screen.
  const auto black = [](QColor colour) { return colour.red() < 40 && colour.green() < 40 && colour.blue() < 40; };
  const bool viewing = waitForPixel(displayB, kViewOfBareScreen[0], kViewOfBareScreen[1], black);
  screenshot(displayA, "23-a-sharing");
  screenshot(displayB, "23-b-remote-view");
  ASSERT_TRUE(viewing) << "b shows no remote view of a's screen";
  ASSERT_TRUE(run(displayB, "xdotool", clickAt(windowB, kDisconnect)));
}

TEST_F(GuiEndToEnd, ClosingTheViewersWindowEndsTheSessionAtOnceAndItsNextRequestAsksAgain) {
  const QString homeA = folder.path() + "/a";
  const QString homeB = folder.path() + "/b";
  Background a(QUELMA_BINARY, {}, windowEnvironment(displayA, "a", settings, homeA), homeA + "/a.log", false);
  const std::string idA = waitForComputerId(0);
  ASSERT_FALSE(idA.empty());
  ASSERT_EQ(
      testing::seedAccount(server->url(), server->publishableKey(), "closer@example.com", "a long closer secret 1",
                           homeB + "/data/Quelma/shared_preferences.json", "b",
                           [&](const std::string& email) { return sink.waitForCodeTo(email, "Confirm your signup"); }),
      "");
  auto b = std::make_unique<Background>(QUELMA_BINARY, QStringList{}, windowEnvironment(displayB, "b", settings, homeB),
                                        homeB + "/b.log", false);
  const std::string idB = waitForComputerId(1);
  ASSERT_FALSE(idB.empty());
  ASSERT_EQ(testing::waitForLink(database->adminUrl(), idB), "");
  const std::string windowA = placeWindowOf(displayA, a.pid());
  ASSERT_FALSE(windowA.empty()) << "a shows no window";
  std::string windowB = placeWindowOf(displayB, b->pid());
  ASSERT_FALSE(windowB.empty()) << "b shows no window";

  const auto blue = [](QColor colour) { return colour.blue() > 180 && colour.red() < 100; };
  const auto black = [](QColor colour) { return colour.red() < 40 && colour.green() < 40 && colour.blue() < 40; };
  const auto light = [](QColor colour) { return colour.lightness() > 180; };
  auto connectFromB = [&] {
    ASSERT_TRUE(run(displayB, "xdotool", clickAt(windowB, kIdField)));
    ASSERT_TRUE(run(displayB, "xdotool", {"type", "--delay", "60", QString::fromStdString(idA)}));
    ASSERT_TRUE(run(displayB, "xdotool", {"key", "Return"}));
  };
  connectFromB();
  ASSERT_TRUE(waitForPixel(displayA, kAccept[0], kAccept[1], blue)) << "no Accept button on A";
  ASSERT_TRUE(run(displayA, "xdotool", clickAt(windowA, kAccept)));
  ASSERT_TRUE(waitForPixel(displayB, kViewOfBareScreen[0], kViewOfBareScreen[1], black))
      << "b shows no remote view of a's screen";
  ASSERT_TRUE(waitForPixel(
      displayA, kCanvas[0], kCanvas[1], [&](QColor colour) { return !light(colour); }, 10s))
      << "a shows no sharing card";
  screenshot(displayA, "30-a-sharing");
  screenshot(displayB, "30-b-remote-view");

  // B's person closes B's window mid-session: B quits, and A shows at once that the session ended.
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(displayB, QUELMA_CLOSE_WINDOW, {QString::fromStdString(windowB)}));
  const bool backHome = waitForPixel(displayA, kCanvas[0], kCanvas[1], light, 10s);
  const auto seen = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
  screenshot(displayA, "31-a-after-viewer-closed");
  ASSERT_TRUE(backHome) << "a still shows the session 10 s after b's window closed";
  std::cout << "a showed the end " << seen.count() << " ms after b's window closed\n";
  // The fault this guards against took about 13 s (the peer connection's loss, not a bye).
  EXPECT_LT(seen, 5s) << "a learnt of the end only by losing the connection";
  EXPECT_EQ(b->waitForExit(10s), 0) << "b did not end after its window closed";
  EXPECT_EQ(queryValue(database->adminUrl(),
                       "select s.end_reason from public.sessions s join public.devices d on d.id = s.host_device_id"
                       " where d.computer_id = $1 order by s.created_at desc limit 1",
                       {idA}),
            "user");
  // B went offline with its quit, not 45 s later.
  EXPECT_EQ(
      queryValue(database->adminUrl(),
                 "select private.is_online(last_seen_at)::text from public.devices where computer_id = $1", {idB}),
      "false");

  // B opens again and connects: A's person is asked again (a session lost to the network would have
  // been resumed without asking).
  b = std::make_unique<Background>(QUELMA_BINARY, QStringList{}, windowEnvironment(displayB, "b", settings, homeB),
                                   homeB + "/b.log", false);
  windowB = placeWindowOf(displayB, b->pid());
  ASSERT_FALSE(windowB.empty()) << "b shows no window after it opened again";
  ASSERT_TRUE(testing::runEventsUntil(
      [&] {
        return queryValue(database->adminUrl(),
                          "select private.is_online(last_seen_at)::text from public.devices where computer_id = $1",
                          {idB}) == "true";
      },
      30s));
  // (The pointer still rests where A's person clicked Accept: out of the way of the probe.)
  ASSERT_TRUE(run(displayA, "xdotool", {"mousemove", "--sync", "1900", "1000"}));
  connectFromB();
  const bool asked = waitForPixel(displayA, kAccept[0], kAccept[1], blue, 30s);
  screenshot(displayA, "32-a-asked-again");
  screenshot(displayB, "32-b-waiting-again");
  EXPECT_TRUE(asked) << "a did not ask its person about b's second request";
}

}  // namespace
}  // namespace quelma
