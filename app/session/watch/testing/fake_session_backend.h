#pragma once
// A sessions repository for model tests: answers from fields, records every call, and can hold an
// answer back (a Completer) so a test decides when it arrives.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/backend/backend_failure.h"
#include "app/backend/sessions/session_repository.h"
#include "app/base/completer.h"

namespace quelma::testing {

class FakeSessionBackend : public SessionBackend {
public:
  std::map<std::string, Session> sessions;  // what sessionById / sessionForRequest find
  std::map<std::string, std::string> sessionOfRequest;
  std::deque<std::optional<BackendFailure>> sessionByIdFailures;  // consumed one per call
  std::optional<BackendFailure> guardFailure;
  std::optional<BackendFailure> endFailure;
  std::optional<SessionGuard> guardAnswer;  // nothing: "connecting"
  // When set, the next sessionById waits on it.
  std::optional<Completer<std::optional<Session>>> heldSessionById;

  std::vector<std::pair<std::string, std::string>> ended;  // (session, reason)
  std::vector<std::string> markedActive;
  std::vector<std::pair<std::string, SessionMode>> modeChanges;
  int guardCalls = 0;
  int sessionByIdCalls = 0;
  std::map<std::string, StreamController<Session>> rowWatches;

  void pushRow(const Session& row) {
    auto found = rowWatches.find(row.id);
    if (found != rowWatches.end()) found->second.add(row);
  }
  bool watching(const std::string& sessionId) const {
    auto found = rowWatches.find(sessionId);
    return found != rowWatches.end() && found->second.hasListener() && !found->second.isCancelled();
  }

  QCoro::Task<std::optional<Session>> sessionById(std::string sessionId) override {
    ++sessionByIdCalls;
    if (heldSessionById) {
      auto held = *std::exchange(heldSessionById, std::nullopt);
      co_return co_await held;
    }
    if (!sessionByIdFailures.empty()) {
      auto failure = sessionByIdFailures.front();
      sessionByIdFailures.pop_front();
      if (failure) throw BackendException(*failure, std::string("fake"));
    }
    auto found = sessions.find(sessionId);
    if (found == sessions.end()) co_return std::nullopt;
    co_return std::optional<Session>(found->second);  // a copy: QCoro moves from what it is given
  }
  QCoro::Task<std::optional<Session>> sessionForRequest(std::string requestId) override {
    auto id = sessionOfRequest.find(requestId);
    if (id == sessionOfRequest.end()) co_return std::nullopt;
    auto found = sessions.find(id->second);
    if (found == sessions.end()) co_return std::nullopt;
    co_return std::optional<Session>(found->second);  // a copy: QCoro moves from what it is given
  }
  QCoro::Task<void> markActive(std::string sessionId) override {
    markedActive.push_back(sessionId);
    co_return;
  }
  QCoro::Task<void> endSession(std::string sessionId, std::string reason) override {
    ended.emplace_back(sessionId, reason);
    if (endFailure) throw BackendException(*endFailure, std::string("fake"));
    co_return;
  }
  QCoro::Task<void> setSessionMode(std::string sessionId, SessionMode mode) override {
    modeChanges.emplace_back(sessionId, mode);
    co_return;
  }
  QCoro::Task<SessionGuard> guard(std::string) override {
    ++guardCalls;
    if (guardFailure) throw BackendException(*guardFailure, std::string("fake"));
    co_return guardAnswer.value_or(SessionGuard{});
  }
  SingleStream<Session> watchSession(std::string sessionId) override {
    auto& controller = rowWatches.insert_or_assign(sessionId, StreamController<Session>()).first->second;
    return controller.stream();
  }
};

}  // namespace quelma::testing
