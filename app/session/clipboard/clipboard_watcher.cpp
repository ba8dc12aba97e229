#include "app/session/clipboard/clipboard_watcher.h"

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/protocol/clip_message.h"

namespace quelma {

std::shared_ptr<ClipboardWatcher> ClipboardWatcher::create(LocalClipboard& clipboard, Clock& clock,
                                                           std::function<void(const std::string&)> send,
                                                           std::function<bool()> allowed) {
  return std::shared_ptr<ClipboardWatcher>(new ClipboardWatcher(clipboard, clock, std::move(send), std::move(allowed)));
}

void ClipboardWatcher::start() { spawn(startAsync()); }

QCoro::Task<void> ClipboardWatcher::startAsync() {
  if (!allowed() || running() || _starting) co_return;
  auto self = shared_from_this();
  _starting = true;
  std::optional<std::int64_t> count;
  try {
    count = co_await _clipboard.changeCount();
  } catch (...) {
  }
  _starting = false;
  if (!count || !allowed() || running()) co_return;
  _baseline = count;
  std::weak_ptr<ClipboardWatcher> weak = weak_from_this();
  _timer = ScopedTimer::every(_clock, pollInterval, [weak] {
    if (auto self = weak.lock()) spawn(self->poll());
  });
}

void ClipboardWatcher::stop() {
  _timer.cancel();
  _baseline.reset();
}

void ClipboardWatcher::refresh() {
  if (!allowed()) {
    stop();
  } else if (!running()) {
    start();
  }
}

QCoro::Task<void> ClipboardWatcher::poll() {
  if (_polling || !_baseline) co_return;
  if (!allowed()) {
    stop();
    co_return;
  }
  auto self = shared_from_this();
  _polling = true;
  try {
    const std::int64_t count = co_await _clipboard.changeCount();
    if (_baseline && count != *_baseline) {
      const auto text = co_await _clipboard.read();
      _baseline = count;
      if (text && !text->empty()) {
        if (!clipFits(*text)) {
          appLog("[clipboard] a copy over 128 KiB was not sent");
        } else if (running() && allowed()) {
          _send(*text);
        }
      }
    }
  } catch (...) {
    appLog("[clipboard] clipboard check failed: " + describe(std::current_exception()));
  }
  _polling = false;
}

}  // namespace quelma
