#pragma once
// The lifecycle the invite and give-access models share. Every attempt (a creation, a link going
// live, an ending) gets a number, so that an answer is applied only while the attempt that asked
// is still current. While a link is live its row is followed three ways: the row stream, a re-read
// every period (never two at once) and one timer for the time the link has left; stopping cancels
// all three. What a row or the end of the time means is the model's.
#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/backend_failure.h"
#include "app/base/clock.h"
#include "app/base/single_stream.h"
#include "app/base/subscription.h"
#include "app/base/tasks.h"

namespace quelma {

template <typename Row>
struct LinkFollowing {
  // The re-read; a BackendException is logged as "re-read failed: " + the failure's name.
  std::function<QCoro::Task<std::optional<Row>>()> read;
  std::function<void(const Row&)> onRow;
  // The link's time has run out.
  std::function<void()> onTimeUp;
};

class LiveLink {
public:
  // `log` takes the lines of the model that holds this (its own prefix).
  explicit LiveLink(std::function<void(const std::string&)> log) : _log(std::move(log)) {}

  // A new attempt's number; every attempt before it is stale from now on.
  std::uint64_t nextAttempt() { return ++_attempts; }

  // Follows one live link (what followed before is stopped): `rows` is every update of its row
  // and the current row at each subscription, whose errors are ignored (the re-read stands in for
  // a stream that fails). `owner` is the model: its callbacks run only while it lives, and it is
  // kept through a re-read.
  template <typename Row>
  void follow(std::weak_ptr<void> owner, Clock& clock, Duration rereadInterval, std::chrono::seconds remaining,
              SingleStream<Row> rows, LinkFollowing<Row> following);
  void stop() {
    _expiryTimer.cancel();
    _rereadTimer.cancel();
    _rows.cancel();
  }

private:
  template <typename Row>
  QCoro::Task<void> reread(std::shared_ptr<void> keepOwner, std::shared_ptr<LinkFollowing<Row>> following);

  std::function<void(const std::string&)> _log;
  std::uint64_t _attempts = 0;
  Subscription _rows;
  ScopedTimer _rereadTimer;
  ScopedTimer _expiryTimer;
  bool _rereading = false;
};

template <typename Row>
void LiveLink::follow(std::weak_ptr<void> owner, Clock& clock, Duration rereadInterval, std::chrono::seconds remaining,
                      SingleStream<Row> rows, LinkFollowing<Row> following) {
  stop();
  auto shared = std::make_shared<LinkFollowing<Row>>(std::move(following));
  // The timers first: a row the stream hands over at once may end the link, and stopping then
  // cancels them too.
  _rereadTimer = ScopedTimer::every(clock, rereadInterval, [this, owner, shared] {
    if (auto live = owner.lock()) spawn(reread(std::move(live), shared));
  });
  _expiryTimer = ScopedTimer::after(clock, remaining, [this, owner, shared] {
    auto live = owner.lock();
    if (!live) return;
    _expiryTimer.release();
    shared->onTimeUp();
  });
  Subscription subscription = rows.listen(
      [owner, shared](const Row& row) {
        if (auto live = owner.lock()) shared->onRow(row);
      },
      [](std::exception_ptr) {});
  // A row handed over at once may have ended the link already (stop() cancelled the timers): then
  // the subscription goes with this call.
  if (_rereadTimer.active()) _rows = std::move(subscription);
}

template <typename Row>
QCoro::Task<void> LiveLink::reread(std::shared_ptr<void> keepOwner, std::shared_ptr<LinkFollowing<Row>> following) {
  if (_rereading) co_return;
  _rereading = true;
  std::optional<Row> row;
  try {
    row = co_await following->read();
  } catch (const BackendException& error) {
    _log("re-read failed: " + std::string(backendFailureName(error.failure())));
  }
  _rereading = false;
  if (row) following->onRow(*row);
  (void)keepOwner;  // held for the await: the model, and with it this, outlive the read
}

}  // namespace quelma
