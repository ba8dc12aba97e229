#pragma once
// A small driver of Debian's Chromium over its DevTools protocol: start the browser (headless, or
// in a window on an X display), open a page, evaluate script, send real mouse and key events, take a
// screenshot. What the web viewer's end-to-end test and the screen benchmark need.
#include <QImage>
#include <QProcess>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/tests/support/clients.h"

namespace quelma::testing {

class BrowserPage {
public:
  BrowserPage(std::uint16_t port, const std::string& targetId);

  // One protocol command and its result; throws with the error when the browser refuses it.
  nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                      std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The value of a script expression (promises awaited).
  nlohmann::json evaluate(const std::string& expression);
  // Polls the expression until it is true; false after `limit`.
  bool waitUntil(const std::string& expression, std::chrono::milliseconds limit);
  void navigate(const std::string& url);
  void click(double x, double y);
  // A press and release of one physical key (`code` as in KeyboardEvent.code).
  void typeKey(const std::string& code, const std::string& key, int keyCode);
  QImage screenshot();
  // What the page logged to its console so far, one entry per call.
  const std::vector<std::string>& console() const { return _console; }

private:
  void take(const nlohmann::json& event);

  server::testing::WsClient _socket;
  int _id = 0;
  std::vector<std::string> _console;
};

// Where the browser draws: headless (no display), or in one window covering `width`×`height` at the
// top left of the X display `display` (":N"), as a person's browser would.
struct BrowserWindow {
  std::string display;
  int width = 1920;
  int height = 1080;
};

class Browser {
public:
  // Starts Chromium with a fresh profile under `folder`, headless unless given a window.
  explicit Browser(const std::string& folder, const std::optional<BrowserWindow>& window = std::nullopt);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool started() const { return _port != 0; }
  // A new tab with a viewport of width×height CSS pixels (headless), or of the window's size.
  std::unique_ptr<BrowserPage> newPage(int width = 0, int height = 0);
  qint64 pid() const { return _process.processId(); }

private:
  QProcess _process;
  std::uint16_t _port = 0;
  std::string _browserPath;
  bool _windowed = false;
};

}  // namespace quelma::testing
