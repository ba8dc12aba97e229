#include "tests/driver/devtools.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <stdexcept>

namespace quelma::testing {

using nlohmann::json;
using namespace std::chrono_literals;

BrowserPage::BrowserPage(std::uint16_t port, const std::string& targetId)
    : _socket(port, "/devtools/page/" + targetId) {
  call("Runtime.enable");
  call("Page.enable");
}

json BrowserPage::call(const std::string& method, json params, std::chrono::milliseconds limit) {
  const int id = ++_id;
  _socket.send({{"id", id}, {"method", method}, {"params", std::move(params)}});
  QDeadlineTimer deadline(limit.count());
  while (!deadline.hasExpired()) {
    auto message = _socket.next(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    if (!message) break;
    if (!message->contains("id")) {
      take(*message);
      continue;
    }
    if ((*message)["id"] != id) continue;
    if (message->contains("error")) throw std::runtime_error(method + ": " + (*message)["error"].dump());
    return message->value("result", json::object());
  }
  throw std::runtime_error(method + ": no answer");
}

void BrowserPage::take(const json& event) {
  if (event.value("method", "") != "Runtime.consoleAPICalled") return;
  std::string line;
  for (const auto& argument : event["params"].value("args", json::array())) {
    if (!line.empty()) line += " ";
    line += argument.contains("value")
                ? (argument["value"].is_string() ? argument["value"].get<std::string>() : argument["value"].dump())
                : argument.value("description", std::string("?"));
  }
  _console.push_back(line);
}

json BrowserPage::evaluate(const std::string& expression) {
  const json result =
      call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
  if (result.contains("exceptionDetails"))
    throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
  return result["result"].value("value", json());
}

bool BrowserPage::waitUntil(const std::string& expression, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit.count());
  while (true) {
    if (evaluate("Boolean(" + expression + ")") == true) return true;
    if (deadline.hasExpired()) return false;
    QThread::msleep(200);
  }
}

void BrowserPage::navigate(const std::string& url) { call("Page.navigate", {{"url", url}}); }

void BrowserPage::click(double x, double y) {
  call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}});
  call("Input.dispatchMouseEvent",
       {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
  call("Input.dispatchMouseEvent",
       {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}});
}

void BrowserPage::typeKey(const std::string& code, const std::string& key, int keyCode) {
  call("Input.dispatchKeyEvent",
       {{"type", "keyDown"}, {"code", code}, {"key", key}, {"text", key}, {"windowsVirtualKeyCode", keyCode}});
  call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"code", code}, {"key", key}, {"windowsVirtualKeyCode", keyCode}});
}

QImage BrowserPage::screenshot() {
  const json result = call("Page.captureScreenshot", {{"format", "png"}});
  const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(result.value("data", "")));
  return QImage::fromData(png, "PNG");
}

Browser::Browser(const std::string& folder, const std::optional<BrowserWindow>& window)
    : _windowed(window.has_value()) {
  const QString profile = QString::fromStdString(folder) + "/profile";
  QDir().mkpath(profile);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Chromium writes crash folders under the configuration folder: keep them in ours.
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(folder) + "/config");
  env.insert("XDG_CACHE_HOME", QString::fromStdString(folder) + "/cache");
  QStringList arguments{"--no-sandbox",
                        "--remote-debugging-port=0",
                        "--user-data-dir=" + profile,
                        "--no-first-run",
                        "--no-default-browser-check",
                        "--mute-audio",
                        "--password-store=basic",
                        "--autoplay-policy=no-user-gesture-required"};
  if (window) {
    env.insert("DISPLAY", QString::fromStdString(window->display));
    // One window over the display, never throttled for being out of sight (there is no window manager
    // to tell it otherwise).
    arguments += {"--kiosk",
                  "--window-position=0,0",
                  "--window-size=" + QString::number(window->width) + "," + QString::number(window->height),
                  "--disable-background-timer-throttling",
                  "--disable-renderer-backgrounding",
                  "--disable-backgrounding-occluded-windows"};
  } else {
    arguments += "--headless=new";
  }
  arguments += "about:blank";
  _process.setProcessEnvironment(env);
  _process.setStandardOutputFile(QString::fromStdString(folder) + "/chromium.log");
  _process.setStandardErrorFile(QString::fromStdString(folder) + "/chromium.log", QIODevice::Append);
  _process.start("/usr/lib/chromium/chromium", arguments);
  if (!_process.waitForStarted(10000)) return;
  QDeadlineTimer deadline(30000);
  while (!deadline.hasExpired() && _process.state() == QProcess::Running) {
    QFile file(profile + "/DevToolsActivePort");
    if (file.open(QIODevice::ReadOnly)) {
      const QList<QByteArray> lines = file.readAll().split('\n');
      if (lines.size() >= 2 && !lines[1].isEmpty()) {
        _port = static_cast<std::uint16_t>(lines[0].trimmed().toUInt());
        _browserPath = lines[1].trimmed().toStdString();
        return;
      }
    }
    QThread::msleep(100);
  }
}

Browser::~Browser() {
  if (_process.state() == QProcess::NotRunning) return;
  _process.terminate();
  if (!_process.waitForFinished(5000)) {
    _process.kill();
    _process.waitForFinished(5000);
  }
}

std::unique_ptr<BrowserPage> Browser::newPage(int width, int height) {
  server::testing::WsClient browser(_port, _browserPath);
  browser.send({{"id", 1}, {"method", "Target.createTarget"}, {"params", {{"url", "about:blank"}}}});
  const auto created = browser.nextWhere([](const json& m) { return m.value("id", 0) == 1; }, 10s);
  if (!created || !(*created)["result"].contains("targetId")) throw std::runtime_error("no new tab");
  const std::string target = (*created)["result"]["targetId"].get<std::string>();
  auto page = std::make_unique<BrowserPage>(_port, target);
  if (_windowed) {
    page->call("Target.activateTarget", {{"targetId", target}});
    return page;
  }
  page->call("Emulation.setDeviceMetricsOverride",
             {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
  return page;
}

}  // namespace quelma::testing
