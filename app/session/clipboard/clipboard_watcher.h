#pragma once
// Host side of clipboard sync: polls the change counter and sends each newly copied text while
// sending is allowed. What was on the clipboard when it started is never sent.
#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/session/clipboard/local_clipboard.h"

namespace quelma {

class ClipboardWatcher : public std::enable_shared_from_this<ClipboardWatcher> {
public:
  static constexpr Duration pollInterval = std::chrono::milliseconds(500);

  static std::shared_ptr<ClipboardWatcher> create(LocalClipboard& clipboard, Clock& clock,
                                                  std::function<void(const std::string&)> send,
                                                  std::function<bool()> allowed);

  void start();
  void stop();
  // Re-evaluates the allowed test now (the session mode changed).
  void refresh();
  bool running() const { return _timer.active(); }

private:
  ClipboardWatcher(LocalClipboard& clipboard, Clock& clock, std::function<void(const std::string&)> send,
                   std::function<bool()> allowed)
      : _clipboard(clipboard), _clock(clock), _send(std::move(send)), _allowed(std::move(allowed)) {}

  QCoro::Task<void> startAsync();
  QCoro::Task<void> poll();
  bool allowed() const { return _allowed && _allowed(); }

  LocalClipboard& _clipboard;
  Clock& _clock;
  std::function<void(const std::string&)> _send;
  std::function<bool()> _allowed;
  ScopedTimer _timer;
  std::optional<std::int64_t> _baseline;
  bool _polling = false;
  bool _starting = false;
};

}  // namespace quelma
