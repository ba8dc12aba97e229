// The browser viewer end to end: a headless `quelma` shares this X display (a window in four known
// colours that records the presses it gets) through a real quelma-server and coturn; headless
// Chromium opens the share link's page, the host accepts, and the page shows the host's screen,
// drives it in control mode, sends nothing in view mode (and the host refuses what is forced
// through), and connects through the relay alone when the page forces relay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/session/webrtc/gst/testing/split_screen.h"
#include "server/tests/support/test_backend.h"
#include "tests/driver/devtools.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/local_turn.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::BrowserPage;
using testing::Headless;

constexpr int viewportWidth = 1280;
constexpr int viewportHeight = 720;

// Wraps the page's peer connections so the test can reach them (statistics, and input forced
// past the page in view mode). Runs before the page's own scripts.
constexpr const char* peerProbe = R"JS(
(() => {
  const Original = window.RTCPeerConnection;
  window.__peers = [];
  window.__channels = [];
  window.RTCPeerConnection = function (...args) {
    const pc = new Original(...args);
    window.__peers.push(pc);
    pc.addEventListener('datachannel', (event) => window.__channels.push(event.channel));
    return pc;
  };
  window.RTCPeerConnection.prototype = Original.prototype;
})();
)JS";

// Where the page draws the remote picture, in viewport pixels.
constexpr const char* videoRect = R"JS(
(() => {
  const v = document.getElementById('video');
  const box = v.getBoundingClientRect();
  const r = v.videoWidth / v.videoHeight;
  let w = box.width, h = box.height;
  if (box.width / box.height > r) w = r * h; else h = w / r;
  return {left: box.left + (box.width - w) / 2, top: box.top + (box.height - h) / 2, width: w, height: h};
})()
)JS";

// How many frames the page's video receiver has decoded so far.
constexpr const char* framesDecoded = R"JS(
(async () => {
  let decoded = 0;
  (await window.__peers[0].getStats()).forEach((r) => {
    if (r.type === 'inbound-rtp' && (r.kind ?? r.mediaType) === 'video') decoded = r.framesDecoded ?? 0;
  });
  return decoded;
})()
)JS";

// The window on the host's screen and the presses it reports.
class PatternWindow {
public:
  PatternWindow() {
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.start(QUELMA_PATTERN_WINDOW, QStringList{});
  }
  ~PatternWindow() {
    _process.kill();
    _process.waitForFinished(5000);
  }
  std::optional<std::string> waitFor(const std::string& text, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit.count());
    while (true) {
      for (; _seen < _lines.size(); ++_seen) {
        if (_lines[_seen].rfind(text, 0) == 0) return _lines[_seen++];
      }
      if (deadline.hasExpired() || _process.state() == QProcess::NotRunning) return std::nullopt;
      _process.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 200)));
      while (_process.canReadLine()) {
        std::string line = _process.readLine().toStdString();
        while (!line.empty() && line.back() == '\n') line.pop_back();
        _lines.push_back(line);
      }
    }
  }

private:
  QProcess _process;
  std::vector<std::string> _lines;
  std::size_t _seen = 0;
};

class WebViewerEndToEnd : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    shared = new Shared();
    Shared& s = *shared;
    s.turn = std::make_unique<testing::LocalTurn>(s.folder.path());
    ASSERT_EQ(s.turn->start(), "");
    s.database = std::make_unique<server::testing::TestDatabase>();
    s.server = std::make_unique<server::testing::TestServer>(
        // Short-lived tokens, so the quiet session below also lives through their refresh.
        *s.database, json{{"jwt", {{"expirySeconds", 40}}}, {"turn", s.turn->settings()}});
    s.settings = s.server->writeClientSettings(s.folder.filePath("client.json").toStdString());
    s.pattern = std::make_unique<PatternWindow>();
    ASSERT_TRUE(s.pattern->waitFor("ready", 10s));
    s.host = std::make_unique<Headless>(QUELMA_BINARY, "host", s.settings, s.folder.path() + "/host", QStringList{},
                                        false, false);
    ASSERT_FALSE(s.host->computerId().empty());
    s.browser = std::make_unique<testing::Browser>(s.folder.filePath("browser").toStdString());
    ASSERT_TRUE(s.browser->started()) << "chromium did not start";
  }

  static void TearDownTestSuite() {
    if (!shared) return;
    if (shared->host) {
      shared->host->terminate();
      shared->host.reset();
    }
    shared->browser.reset();
    shared->pattern.reset();
    shared->server.reset();
    shared->database.reset();
    shared->turn.reset();
    if (shared->failed) {
      shared->folder.setAutoRemove(false);
      std::cerr << "logs kept in " << shared->folder.path().toStdString() << "\n";
    }
    delete shared;
    shared = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(shared && shared->host && shared->browser && shared->browser->started());
    page = shared->browser->newPage(viewportWidth, viewportHeight);
    page->call("Page.addScriptToEvaluateOnNewDocument", {{"source", peerProbe}});
  }

  void TearDown() override {
    if (HasFailure()) {
      shared->failed = true;
      for (const auto& line : page->console()) std::cerr << "page: " << line << "\n";
    }
    try {
      page->call("Page.close", json::object(), 5s);
    } catch (const std::exception&) {
      // the tab went away on its own
    }
    page.reset();
  }

  // A new share link of the host, as the page's address on the local backend.
  std::string shareLink(const std::string& mode) {
    shared->host->send("share " + mode);
    const auto line = shared->host->waitFor("share link: ", 20s);
    if (!line) return "";
    const auto at = line->rfind("/s/");
    if (at == std::string::npos || line->size() < at + 13) return "";
    return shared->server->url() + "/s/" + line->substr(at + 3, 10);
  }

  // Opens the link in the page, asks to connect and lets the host accept; true once the page
  // shows the host's picture.
  bool connectAndAccept(const std::string& url, const std::string& modeText) {
    page->navigate(url);
    if (!page->waitUntil("document.body && document.body.dataset.ready === 'true'", 15s)) return false;
    // Before anyone is asked, the page tells the link's mode and counts down to its expiry.
    EXPECT_EQ(page->evaluate("document.getElementById('mode').textContent"), modeText);
    EXPECT_EQ(
        page->evaluate("/^Expires in (29|30):[0-5][0-9]$/.test(document.getElementById('countdown').textContent)"),
        true)
        << page->evaluate("document.getElementById('countdown').textContent");
    page->evaluate("document.getElementById('connect').click()");
    if (!shared->host->waitFor("host incoming", 30s)) return false;
    shared->host->send("accept");
    return page->waitUntil(
        "!document.getElementById('stage').hidden && document.getElementById('stage').style.visibility === 'visible' "
        "&& document.getElementById('video').videoWidth > 0",
        60s);
  }

  // True once the page's video receiver has decoded at least `count` frames.
  bool waitForDecodedFrames(int count, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit.count());
    while (true) {
      const json decoded = page->evaluate(framesDecoded);
      if (decoded.is_number() && decoded.get<int>() >= count) return true;
      if (deadline.hasExpired()) return false;
      QThread::msleep(250);
    }
  }

  void leave() {
    page->evaluate("document.getElementById('disconnect').click()");
    EXPECT_TRUE(shared->host->waitFor("host idle", 20s));
  }

  // One value the admin connection reads.
  std::string sql(const std::string& query) {
    QProcess psql;
    psql.start("psql", {QString::fromStdString(shared->database->adminUrl()), "-X", "-qtA", "-c",
                        QString::fromStdString(query)});
    psql.waitForFinished(10000);
    return psql.readAllStandardOutput().trimmed().toStdString();
  }

  std::string message() { return page->evaluate("document.getElementById('message').textContent").get<std::string>(); }

  struct Shared {
    QTemporaryDir folder;
    std::unique_ptr<testing::LocalTurn> turn;
    bool failed = false;
    std::unique_ptr<server::testing::TestDatabase> database;
    std::unique_ptr<server::testing::TestServer> server;
    std::string settings;
    std::unique_ptr<PatternWindow> pattern;
    std::unique_ptr<Headless> host;
    std::unique_ptr<testing::Browser> browser;
  };
  static Shared* shared;
  std::unique_ptr<BrowserPage> page;
};

WebViewerEndToEnd::Shared* WebViewerEndToEnd::shared = nullptr;

// Red, green, blue, yellow: the quarter a pixel shows, or -1.
int quarterOf(QRgb pixel) {
  const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
  auto high = [](int v) { return v > 170; };
  auto low = [](int v) { return v < 90; };
  if (high(r) && low(g) && low(b)) return 0;
  if (low(r) && high(g) && low(b)) return 1;
  if (low(r) && low(g) && high(b)) return 2;
  if (high(r) && high(g) && low(b)) return 3;
  return -1;
}

TEST_F(WebViewerEndToEnd, ControlLinkShowsTheScreenAndDrivesIt) {
  const std::string url = shareLink("control");
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(connectAndAccept(url, "View and control")) << message();
  ASSERT_TRUE(shared->host->waitFor("host active", 30s));

  // The page's safety code, from the browser's own statistics, is the host's.
  const auto hostCode = shared->host->lineWith("safety code: ");
  ASSERT_TRUE(hostCode);
  ASSERT_TRUE(page->waitUntil("!document.getElementById('safety-toggle').hidden", 15s));
  EXPECT_EQ(page->evaluate("document.getElementById('safety-code').textContent"),
            hostCode->substr(std::string("safety code: ").size()));

  // The screenshot shows the host's four quarters where the page letterboxes the picture.
  const json rect = page->evaluate(videoRect);
  const double left = rect["left"], top = rect["top"], width = rect["width"], height = rect["height"];
  EXPECT_NEAR(width / height, 1920.0 / 1080.0, 0.02);
  // Away from where the host's pointer is drawn (the clicks below land on the quarters' centres).
  const double spots[4][2] = {{0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9}};
  auto shows = [&](const QImage& image) {
    for (int quarter = 0; quarter < 4; ++quarter) {
      const QRgb pixel = image.pixel(int(left + width * spots[quarter][0]), int(top + height * spots[quarter][1]));
      if (quarterOf(pixel) != quarter) return false;
    }
    return true;
  };
  QImage shot;
  for (int attempt = 0; attempt < 40; ++attempt) {  // the first frames may still be arriving
    shot = page->screenshot();
    if (!shot.isNull() && shows(shot)) break;
    QThread::msleep(250);
  }
  ASSERT_FALSE(shot.isNull());
  for (int quarter = 0; quarter < 4; ++quarter) {
    const QRgb pixel = shot.pixel(int(left + width * spots[quarter][0]), int(top + height * spots[quarter][1]));
    EXPECT_EQ(quarterOf(pixel), quarter) << "quarter " << quarter << " shows " << std::hex << pixel;
  }
  shot.save(QString(QUELMA_ARTIFACTS_DIR) + "/web_viewer_control.png");

  // A click on the red quarter's centre lands there on the host; typed keys arrive as keys.
  ASSERT_TRUE(page->waitUntil("window.__channels.length > 0 && window.__channels[0].readyState === 'open'", 10s));
  page->click(left + width * 0.25, top + height * 0.25);
  const auto press = shared->pattern->waitFor("press ", 10s);
  ASSERT_TRUE(press);
  int button = 0, x = 0, y = 0;
  ASSERT_EQ(std::sscanf(press->c_str(), "press %d %d %d", &button, &x, &y), 3) << *press;
  EXPECT_EQ(button, 1);
  EXPECT_NEAR(x, 480, 3);
  EXPECT_NEAR(y, 270, 3);
  // The page goes on decoding after its first picture: every key frame is one a browser can start
  // from (the host's pointer moved, and a still screen is repeated once a second). The host asked
  // the browser to show frames without delay, and the browser's answer took that up.
  EXPECT_TRUE(waitForDecodedFrames(6, 15s)) << "frames decoded: " << page->evaluate(framesDecoded).dump();
  EXPECT_EQ(page->evaluate("window.__peers[0].remoteDescription.sdp.includes('rtp-hdrext/playout-delay') && "
                           "window.__peers[0].localDescription.sdp.includes('rtp-hdrext/playout-delay')"),
            true);
  page->typeKey("KeyH", "h", 72);
  page->typeKey("KeyI", "i", 73);
  const auto first = shared->pattern->waitFor("key ", 10s);
  const auto second = shared->pattern->waitFor("key ", 10s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, "key h");
  EXPECT_EQ(*second, "key i");

  // Text copied on the host shows in the page's clipboard box.
  shared->host->send("copy copied on the host");
  EXPECT_TRUE(
      page->waitUntil("!document.getElementById('clipboard').hidden && "
                      "document.getElementById('clip-text').value === 'copied on the host'",
                      10s));

  leave();
  // The link was used: opening it again says so at once.
  page->navigate(url);
  ASSERT_TRUE(page->waitUntil("document.body && document.body.dataset.ready === 'true'", 15s));
  EXPECT_EQ(page->evaluate("document.getElementById('connect').hidden"), true);
  EXPECT_TRUE(page->waitUntil("document.getElementById('message').textContent === 'This link was already used.'", 15s))
      << message();
}

// The page's mappers in the browser itself: positions against the drawn picture (bars map to the
// edge), a held-back move sent before a click, releases before presses, rounding, physical keys.
TEST_F(WebViewerEndToEnd, PageInputFollowsTheWireFormat) {
  // A code nobody made: the page says so plainly, as the app does for a dead link.
  page->navigate(shared->server->url() + "/s/kq2mz7rt9w");
  ASSERT_TRUE(page->waitUntil("document.body && document.body.dataset.ready === 'true'", 15s));
  EXPECT_EQ(message(), "This link has expired or was already used.");
  EXPECT_EQ(page->evaluate("document.getElementById('connect').hidden"), true);
  const json result = page->evaluate(R"JS(
    (async () => {
      const m = await import('/web/input.js');
      const out = [];
      const p = new m.PointerMapper((t) => out.push(t));
      const rect = {left: 10, top: 20, width: 200, height: 100};
      p.handle({type: 'pointermove', x: 210, y: 120, buttons: 0}, rect);
      p.handle({type: 'pointermove', x: 110, y: 70, buttons: 0}, rect);
      p.handle({type: 'pointerdown', x: 110, y: 70, buttons: 1}, rect);
      p.handle({type: 'pointermove', x: 0, y: 70, buttons: 2}, rect);
      p.handle({type: 'wheel', deltaX: 0, deltaY: 0.004, deltaMode: 0}, rect);
      p.handle({type: 'wheel', deltaX: 0, deltaY: 53.333, deltaMode: 0}, rect);
      p.handle({type: 'pointermove', x: 50, y: 50, buttons: 0}, {left: 0, top: 0, width: 0, height: 0});
      const k = new m.KeyboardMapper((t) => out.push(t));
      for (const [type, code, repeat] of [['keydown', 'KeyA', false], ['keydown', 'KeyA', true], ['keyup', 'KeyA'],
          ['keyup', 'KeyB'], ['keydown', 'CapsLock'], ['keyup', 'CapsLock'], ['keydown', 'MediaPlayPause'],
          ['keydown', 'ShiftLeft', false], ['keyup', 'ShiftLeft']]) {
        k.handle({type, code, repeat: Boolean(repeat)});
      }
      return {out, box: m.letterbox(1920, 1080, 1280, 680), empty: m.letterbox(1920, 0, 1280, 680)};
    })()
  )JS");
  const std::vector<std::string> expected = {
      R"({"t":"mm","x":1.0,"y":1.0})",        R"({"t":"mm","x":0.5,"y":0.5})",
      R"({"t":"md","b":0,"x":0.5,"y":0.5})",  R"({"t":"mm","x":0.0,"y":0.5})",
      R"({"t":"mu","b":0,"x":0.0,"y":0.5})",  R"({"t":"md","b":1,"x":0.0,"y":0.5})",
      R"({"t":"wh","dx":0.0,"dy":53.33})",    R"({"t":"kd","hid":458756,"r":false})",
      R"({"t":"kd","hid":458756,"r":true})",  R"({"t":"ku","hid":458756})",
      R"({"t":"kd","hid":458977,"r":false})", R"({"t":"ku","hid":458977})",
  };
  EXPECT_EQ(result["out"].get<std::vector<std::string>>(), expected);
  EXPECT_NEAR(result["box"]["width"].get<double>(), 1208.89, 0.01);
  EXPECT_EQ(result["box"]["height"], 680);
  EXPECT_NEAR(result["box"]["left"].get<double>(), 35.56, 0.01);
  EXPECT_EQ(result["empty"]["width"], 0);
}

TEST_F(WebViewerEndToEnd, ViewOnlyLinkSendsNoInputAndTheHostRefusesIt) {
  const std::string url = shareLink("view");
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(connectAndAccept(url, "View only")) << message();
  EXPECT_EQ(page->evaluate("document.getElementById('view-only').hidden"), false);
  const json rect = page->evaluate(videoRect);
  const double left = rect["left"], top = rect["top"], width = rect["width"], height = rect["height"];

  // The page's own click and keys send nothing; input forced onto the channel is not injected.
  page->click(left + width * 0.75, top + height * 0.75);
  page->typeKey("KeyQ", "q", 81);
  ASSERT_TRUE(page->waitUntil("window.__channels.length > 0 && window.__channels[0].readyState === 'open'", 10s));
  page->evaluate(R"JS(
    (() => {
      const c = window.__channels[0];
      c.send('{"t":"mm","x":0.75,"y":0.25}');
      c.send('{"t":"md","b":0,"x":0.75,"y":0.25}');
      c.send('{"t":"mu","b":0,"x":0.75,"y":0.25}');
      c.send('{"t":"kd","hid":458772,"r":false}');
      c.send('{"t":"ku","hid":458772}');
      return true;
    })()
  )JS");
  EXPECT_FALSE(shared->pattern->waitFor("press ", 3s));
  EXPECT_FALSE(shared->pattern->waitFor("key ", 1s));

  // The host stops sharing: the page says who ended it.
  shared->host->send("stop");
  EXPECT_TRUE(shared->host->waitFor("host idle", 20s));
  EXPECT_TRUE(page->waitUntil(
      "document.getElementById('message').textContent === 'The other computer ended the session.'", 15s))
      << message();
}

TEST_F(WebViewerEndToEnd, ForcedRelayConnectsThroughTheRelayAlone) {
  const std::string url = shareLink("control");
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(connectAndAccept(url + "?relay=only", "View and control")) << message();
  const json pair = page->evaluate(R"JS(
    (async () => {
      const stats = await window.__peers[0].getStats();
      let local = null;
      stats.forEach((r) => {
        if (r.type === 'transport' && r.selectedCandidatePairId) {
          const p = stats.get(r.selectedCandidatePairId);
          local = stats.get(p.localCandidateId)?.candidateType ?? null;
        }
      });
      return local;
    })()
  )JS");
  EXPECT_EQ(pair, "relay");
  leave();
}

// A still screen and nobody touching anything for longer than the backend waits on a silent
// device (60 s), the host on a silent link and the page's first token lives (40 s here): the
// page's heartbeats and token refreshes keep the session going.
TEST_F(WebViewerEndToEnd, AQuietSessionOutlivesTheSilenceLimits) {
  const std::string url = shareLink("view");
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(connectAndAccept(url, "View only")) << message();
  ASSERT_TRUE(shared->host->waitFor("host active", 30s));
  const std::size_t idleLines = shared->host->count("host idle");
  QThread::sleep(75);
  EXPECT_EQ(shared->host->count("host idle"), idleLines);
  EXPECT_EQ(sql("select status from public.sessions order by created_at desc limit 1"), "active");
  EXPECT_EQ(sql("select count(*) from public.devices where name = 'Web browser'"
                " and last_seen_at > now() - interval '25 seconds'"),
            "1");
  EXPECT_EQ(page->evaluate("document.getElementById('video').videoWidth > 0 && "
                           "document.getElementById('stage').style.visibility === 'visible'"),
            true);
  leave();
}

TEST_F(WebViewerEndToEnd, ADeclinedRequestIsShownPlainly) {
  const std::string url = shareLink("control");
  ASSERT_FALSE(url.empty());
  page->navigate(url);
  ASSERT_TRUE(page->waitUntil("document.body && document.body.dataset.ready === 'true'", 15s));
  page->evaluate("document.getElementById('connect').click()");
  ASSERT_TRUE(shared->host->waitFor("host incoming", 30s));
  EXPECT_TRUE(page->waitUntil("document.getElementById('message').textContent.startsWith('Waiting')", 10s));
  EXPECT_EQ(page->evaluate("/^[01]:[0-5][0-9]$/.test(document.getElementById('countdown').textContent)"), true);
  shared->host->send("decline");
  EXPECT_TRUE(page->waitUntil(
      "document.getElementById('message').textContent === \"The other computer didn't allow this.\"", 15s))
      << message();
  EXPECT_TRUE(shared->host->waitFor("host idle", 10s));
}

TEST_F(WebViewerEndToEnd, RevokedLinkEndsOnTheOpenPage) {
  const std::string url = shareLink("control");
  ASSERT_FALSE(url.empty());
  // The page is open on the live link when the host revokes it: the page says so on its own.
  page->navigate(url);
  ASSERT_TRUE(page->waitUntil("document.body && document.body.dataset.ready === 'true'", 15s));
  EXPECT_EQ(page->evaluate("document.getElementById('connect').hidden"), false);
  shared->host->send("revoke");
  EXPECT_TRUE(page->waitUntil(
      "document.getElementById('message').textContent === 'The other computer cancelled this link.'", 20s))
      << message();
  EXPECT_EQ(page->evaluate("document.getElementById('connect').hidden"), true);
}

// A host with two monitors: the bar's menu lists both and "All monitors", a choice switches the
// picture (its size follows), and the next session with the same host starts on that choice.
TEST_F(WebViewerEndToEnd, TheMonitorMenuSwitchesThePictureAndIsRemembered) {
  testing::SplitScreen split(
      {{"quelma-web-left", 0, 0, 1280, 1080, true}, {"quelma-web-right", 1280, 0, 640, 1080, false}});
  ASSERT_TRUE(split.valid());
  const std::string videoWidthIs = "document.getElementById('video').videoWidth === ";
  const std::string menuReady =
      "!document.getElementById('monitors').hidden && document.getElementById('monitors').options.length === 3";
  const auto choose = [&](const std::string& text) {
    return page->evaluate(R"JS(
      ((text) => {
        const select = document.getElementById('monitors');
        const option = [...select.options].find((o) => o.textContent.includes(text));
        if (!option) return false;
        select.value = option.value;
        select.dispatchEvent(new Event('change'));
        return true;
      })(')JS" + text + "')");
  };
  const std::string url = shareLink("view");
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(connectAndAccept(url, "View only")) << message();
  ASSERT_TRUE(page->waitUntil(menuReady, 15s));
  EXPECT_TRUE(page->waitUntil(videoWidthIs + "1280", 15s));
  EXPECT_EQ(choose("quelma-web-right"), true);
  EXPECT_TRUE(page->waitUntil(videoWidthIs + "640", 15s));
  EXPECT_TRUE(
      page->waitUntil("document.getElementById('monitors').selectedOptions[0].textContent.includes("
                      "'quelma-web-right')",
                      5s));
  EXPECT_EQ(choose("All monitors"), true);
  EXPECT_TRUE(page->waitUntil(videoWidthIs + "1920", 15s));
  EXPECT_EQ(choose("quelma-web-right"), true);
  EXPECT_TRUE(page->waitUntil(videoWidthIs + "640", 15s));
  leave();

  // The same host again: the page asks for the remembered monitor as soon as the list comes.
  const std::string again = shareLink("view");
  ASSERT_FALSE(again.empty());
  ASSERT_TRUE(connectAndAccept(again, "View only")) << message();
  EXPECT_TRUE(page->waitUntil(videoWidthIs + "640", 15s)) << page->evaluate(
      "document.getElementById('peer-label').textContent + ' ' + "
      "localStorage.getItem('quelma.monitorChoices')");
  leave();
}

}  // namespace
}  // namespace quelma
