#pragma once
// Follows one session row until the session ends, for either side: tells the owner about every
// row, ends the session when asked, gives up when no connection comes about in time, and turns the
// end reason into a notice. Three sources cover for each other: the row watch, a guard poll and a
// full re-read when the connect time runs out.
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/sessions/session_repository.h"
#include "app/base/clock.h"
#include "app/base/subscription.h"
#include "app/session/watch/session_notice.h"

namespace quelma {

class SessionWatch : public std::enable_shared_from_this<SessionWatch> {
public:
  using OnRow = std::function<void(const Session&)>;
  using OnEnded = std::function<void(std::optional<std::string> notice)>;

  struct Options {
    Duration connectTime = std::chrono::seconds(30);
    std::string other = "device";
    bool asHost = true;
    // Asked when a notice is made, so it carries the latest name.
    std::function<std::optional<std::string>()> hostName;
    std::optional<std::string> viewerName;
    Duration guardInterval = std::chrono::seconds(30);
  };

  static constexpr Duration rereadRetryDelay = std::chrono::seconds(5);
  static constexpr int rereadAttempts = 3;

  static std::shared_ptr<SessionWatch> create(SessionBackend& sessions, Clock& clock, Session initial, OnRow onRow,
                                              OnEnded onEnded, Options options);

  void start();
  // Ends the session from this side: finishes with `notice`, then ends it in the backend.
  QCoro::Task<void> end(std::string reason, std::optional<std::string> notice);
  // Stops watching without calling the owner.
  void dispose();

  const Session& row() const { return _row; }
  // The end reason last seen in the row (or given to end()).
  const std::optional<std::string>& rowReason() const { return _rowReason; }
  bool finished() const { return _finished; }

  // The notice for a reason from this watch's side.
  std::optional<std::string> notice(const std::optional<std::string>& reason, bool endedHere) const;

private:
  SessionWatch(SessionBackend& sessions, Clock& clock, Session initial, OnRow onRow, OnEnded onEnded, Options options);

  void handleRow(const Session& row);
  void finish(std::optional<std::string> notice);
  QCoro::Task<void> pollGuard();
  QCoro::Task<void> giveUp();

  SessionBackend& _sessions;
  Clock& _clock;
  Session _row;
  OnRow _onRow;
  OnEnded _onEnded;
  Options _options;
  Subscription _rowSubscription;
  ScopedTimer _connectTimer;
  ScopedTimer _guardTimer;
  bool _guardInFlight = false;
  int _failedRereads = 0;
  bool _finished = false;
  std::optional<std::string> _rowReason;
};

}  // namespace quelma
