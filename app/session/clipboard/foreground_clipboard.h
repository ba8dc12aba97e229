#pragma once
// The viewer's clipboard as the host writes it. The host decides when a clip comes, and may send
// them at any rate and while this window is in the background, where a write would replace
// whatever the person is copying in another program. So writes wait until the person has the
// session in front of them, only the newest waiting text is kept, and one write at a time goes
// to the system with a short gap after it.
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/session/clipboard/local_clipboard.h"

namespace quelma {

class ForegroundClipboard final : public LocalClipboard, public std::enable_shared_from_this<ForegroundClipboard> {
public:
  static constexpr Duration writeGap = std::chrono::milliseconds(250);

  // `inFront`: whether the person has the session in front of them; inFrontChanged() says when it
  // may have changed.
  static std::shared_ptr<ForegroundClipboard> create(std::shared_ptr<LocalClipboard> system, Clock& clock,
                                                     std::function<bool()> inFront);

  QCoro::Task<std::int64_t> changeCount() override;
  QCoro::Task<std::optional<std::string>> read() override;
  // Keeps the text for the next write; never fails (a failed system write is logged).
  QCoro::Task<void> write(std::string text) override;
  void inFrontChanged();

  bool holding() const { return _pending.has_value(); }

private:
  ForegroundClipboard(std::shared_ptr<LocalClipboard> system, Clock& clock, std::function<bool()> inFront)
      : _system(std::move(system)), _clock(clock), _inFront(std::move(inFront)) {}
  void kick();
  QCoro::Task<void> flush();

  std::shared_ptr<LocalClipboard> _system;
  Clock& _clock;
  std::function<bool()> _inFront;
  std::optional<std::string> _pending;
  bool _writing = false;
  ScopedTimer _gap;
};

}  // namespace quelma
