#include "app/session/clipboard/foreground_clipboard.h"

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

std::shared_ptr<ForegroundClipboard> ForegroundClipboard::create(std::shared_ptr<LocalClipboard> system, Clock& clock,
                                                                 std::function<bool()> inFront) {
  return std::shared_ptr<ForegroundClipboard>(new ForegroundClipboard(std::move(system), clock, std::move(inFront)));
}

QCoro::Task<std::int64_t> ForegroundClipboard::changeCount() { return _system->changeCount(); }

QCoro::Task<std::optional<std::string>> ForegroundClipboard::read() { return _system->read(); }

QCoro::Task<void> ForegroundClipboard::write(std::string text) {
  _pending = std::move(text);
  kick();
  co_return;
}

void ForegroundClipboard::inFrontChanged() { kick(); }

void ForegroundClipboard::kick() {
  if (!_pending || _writing || _gap.active()) return;
  if (_inFront && !_inFront()) return;
  spawn(flush());
}

QCoro::Task<void> ForegroundClipboard::flush() {
  auto self = shared_from_this();
  _writing = true;
  std::string text = std::move(*_pending);
  _pending.reset();
  try {
    co_await _system->write(std::move(text));
  } catch (...) {
    appLog("[clipboard] write failed: " + describe(std::current_exception()));
  }
  _writing = false;
  std::weak_ptr<ForegroundClipboard> weak = self;
  _gap = ScopedTimer::after(_clock, writeGap, [weak] {
    if (auto live = weak.lock()) {
      live->_gap.release();
      live->kick();
    }
  });
}

}  // namespace quelma
