#pragma once
// A small driver of headless Chromium over its DevTools protocol: start the browser, open a page,
// evaluate script, send real mouse and key events, take a screenshot. Only what the web viewer's
// end-to-end test needs.
#include <QImage>
#include <QProcess>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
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

class Browser {
public:
  // Starts Debian's Chromium headless with a fresh profile under `folder`.
  explicit Browser(const std::string& folder);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool started() const { return _port != 0; }
  // A new tab with a viewport of width×height CSS pixels.
  std::unique_ptr<BrowserPage> newPage(int width, int height);

private:
  QProcess _process;
  std::uint16_t _port = 0;
  std::string _browserPath;
};

}  // namespace quelma::testing
