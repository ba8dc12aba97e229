#include "app/session/watch/session_watch.h"

#include <typeinfo>

#include "app/backend/backend_failure.h"
#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {
namespace {

void watchLog(const std::string& line) { appLog("[session-watch] " + line); }

std::string failureText(const std::exception& error) {
  if (const auto* backend = dynamic_cast<const BackendException*>(&error)) {
    return std::string(backendFailureName(backend->failure()));
  }
  return error.what();
}

}  // namespace

std::shared_ptr<SessionWatch> SessionWatch::create(SessionBackend& sessions, Clock& clock, Session initial, OnRow onRow,
                                                   OnEnded onEnded, Options options) {
  return std::shared_ptr<SessionWatch>(
      new SessionWatch(sessions, clock, std::move(initial), std::move(onRow), std::move(onEnded), std::move(options)));
}

SessionWatch::SessionWatch(SessionBackend& sessions, Clock& clock, Session initial, OnRow onRow, OnEnded onEnded,
                           Options options)
    : _sessions(sessions), _clock(clock), _row(std::move(initial)), _onRow(std::move(onRow)),
      _onEnded(std::move(onEnded)), _options(std::move(options)) {}

void SessionWatch::start() {
  std::weak_ptr<SessionWatch> weak = weak_from_this();
  _rowSubscription = _sessions.watchSession(_row.id).listen(
      [weak](const Session& row) {
        if (auto self = weak.lock()) self->handleRow(row);
      },
      [](std::exception_ptr error) { watchLog("watch failed: " + describe(error)); });
  if (_finished) return;  // a buffered ended row may have finished it already
  if (_row.status == SessionStatus::connecting) {
    _connectTimer = ScopedTimer::after(_clock, _options.connectTime, [weak] {
      if (auto self = weak.lock()) {
        self->_connectTimer.release();
        spawn(self->giveUp());
      }
    });
  }
  _guardTimer = ScopedTimer::every(_clock, _options.guardInterval, [weak] {
    if (auto self = weak.lock()) spawn(self->pollGuard());
  });
}

std::optional<std::string> SessionWatch::notice(const std::optional<std::string>& reason, bool endedHere) const {
  NoticeOptions options;
  options.asHost = _options.asHost;
  options.endedHere = endedHere;
  options.other = _options.other;
  if (_options.hostName) options.hostName = _options.hostName();
  options.viewerName = _options.viewerName;
  return noticeFor(reason, options);
}

void SessionWatch::handleRow(const Session& row) {
  if (_finished) return;
  // A late "connecting" after "active" is an old event overtaken by a newer one.
  if (_row.status == SessionStatus::active && row.status == SessionStatus::connecting) return;
  _row = row;
  if (row.status == SessionStatus::ended) {
    _rowReason = row.endReason;
    finish(notice(row.endReason, false));
    return;
  }
  if (row.status == SessionStatus::active) _connectTimer.cancel();
  if (_onRow) _onRow(row);
}

void SessionWatch::finish(std::optional<std::string> notice) {
  if (_finished) return;
  _finished = true;
  _connectTimer.cancel();
  _guardTimer.cancel();
  _rowSubscription.cancel();
  if (auto onEnded = std::exchange(_onEnded, nullptr)) onEnded(std::move(notice));
  _onRow = nullptr;
}

QCoro::Task<void> SessionWatch::end(std::string reason, std::optional<std::string> notice) {
  if (_finished) co_return;
  auto self = shared_from_this();
  _rowReason = reason;
  finish(std::move(notice));
  try {
    co_await _sessions.endSession(_row.id, reason);
  } catch (const std::exception& error) {
    watchLog("end failed: " + failureText(error));
  }
}

void SessionWatch::dispose() {
  _finished = true;
  _onEnded = nullptr;
  _onRow = nullptr;
  _connectTimer.cancel();
  _guardTimer.cancel();
  _rowSubscription.cancel();
}

QCoro::Task<void> SessionWatch::pollGuard() {
  if (_finished || _guardInFlight) co_return;
  auto self = shared_from_this();
  _guardInFlight = true;
  try {
    const SessionGuard guard = co_await _sessions.guard(_row.id);
    _guardInFlight = false;
    if (_finished) co_return;
    if (guard.status == SessionStatus::ended) {
      _rowReason = guard.endReason;
      finish(notice(guard.endReason, false));
    }
  } catch (const std::exception& error) {
    _guardInFlight = false;
    const auto* backend = dynamic_cast<const BackendException*>(&error);
    watchLog("guard failed: " + (backend ? failureText(error) : std::string(typeid(error).name())));
  }
}

QCoro::Task<void> SessionWatch::giveUp() {
  auto self = shared_from_this();
  watchLog("no connection within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(_options.connectTime).count()) + "s");
  while (!_finished) {
    std::optional<Session> current;
    std::string failure;
    try {
      current = co_await _sessions.sessionById(_row.id);
    } catch (const std::exception& error) {
      failure = failureText(error);
    }
    if (_finished) co_return;
    if (failure.empty()) {
      _failedRereads = 0;
      if (!current) {
        finish(notice("connect_timeout", false));
      } else if (current->status != SessionStatus::connecting) {
        handleRow(*current);
      } else if (_row.status != SessionStatus::active) {
        co_await end("connect_timeout", notice("connect_timeout", true));
      }
      co_return;
    }
    ++_failedRereads;
    if (_failedRereads >= rereadAttempts) {
      watchLog("re-read failed: " + failure + "; giving up");
      finish(notice("connect_timeout", false));
      co_return;
    }
    watchLog("re-read failed: " + failure + "; trying again");
    if (!co_await sleepFor(_clock, rereadRetryDelay)) co_return;
  }
}

}  // namespace quelma
